// Writes the host's data into a new payroll database, row by row, with
// prepared statements: what the importer and the generator share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "standin/db/row_inserter.h"
#include "standin/db/sqlite.h"
#include "standin/run_data.h"

namespace talvo::standin::db {

// What a new database holds, for the command's summary line.
struct NewDatabaseSummary {
    std::string period;  // the codes stored
    std::string payroll_type;
    std::int64_t loans = 0;
    std::int64_t concepts = 0;
    std::int64_t balances = 0;
};

class PayrollWriter {
public:
    explicit PayrollWriter(Connection& connection);

    void period(std::string_view code, const RunData& data);
    void payroll_type(std::string_view code, const PayrollTypeBuffer& record);
    void settings(const RunData& data);  // system and concept settings
    void concept_row(std::int64_t position, const ConceptBuffer& record);
    // The loans and balances go in many to a statement: each is held until
    // its statement runs, the last ones until flush(), which must come
    // before the commit. A balance pair given twice fails the statement
    // that holds it (BadDatabase), with the rows before it written.
    void loan(std::int64_t position, std::string_view concept_code, const LoanBuffer& record);
    void balance(std::int64_t position, const Balance& balance);
    void flush();

private:
    Connection& connection_;
    RowInserter loans_;
    RowInserter balances_;
};

// Creates the database at `path`, which must not exist: `fill` writes the
// rows on a connection to a new file beside it, in one transaction, and only
// a complete database appears at `path`: its log checkpointed into the file
// and checked, the file synced, then linked into place. Throws BadDatabase
// when `path` exists or its folder cannot take the file, DatabaseError when
// the database cannot be written whole (a full disk); nothing is left at
// `path` or beside it then. A second SIGINT or SIGTERM (see interruption.h)
// removes the new file too.
template <typename Fill>
void create_payroll_database(const std::string& path, Fill&& fill);

// The non-template part of create_payroll_database.
class NewDatabase {
public:
    explicit NewDatabase(std::string path);
    ~NewDatabase();  // removes the new file unless published
    NewDatabase(const NewDatabase&) = delete;
    NewDatabase& operator=(const NewDatabase&) = delete;
    Connection& connection() noexcept { return *connection_; }
    void publish();

    // The new file's name and its companions, for the tests.
    const std::string& temporary() const noexcept { return temporary_; }

private:
    void remove_temporary() noexcept;

    std::string path_;
    std::string temporary_;
    std::unique_ptr<Connection> connection_;
    bool published_ = false;
};

template <typename Fill>
void create_payroll_database(const std::string& path, Fill&& fill) {
    NewDatabase database{path};
    {
        Transaction transaction{database.connection()};
        fill(database.connection());
        transaction.commit();
    }
    database.publish();
}

}  // namespace talvo::standin::db
