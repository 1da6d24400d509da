// Writes the host's data into a new payroll database, row by row, with
// prepared statements: what the importer and the generator share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "standin/db/sqlite.h"
#include "standin/run_data.h"

namespace talvo::standin::db {

class PayrollWriter {
public:
    explicit PayrollWriter(Connection& connection);

    void period(std::string_view code, const RunData& data);
    void payroll_type(std::string_view code, const PayrollTypeBuffer& record);
    void settings(const RunData& data);  // system and concept settings
    void concept_row(std::int64_t position, const ConceptBuffer& record);
    void loan(std::int64_t position, std::string_view concept_code, const LoanBuffer& record);
    void balance(std::int64_t position, const Balance& balance);

private:
    Connection& connection_;
    Statement loans_;
    Statement balances_;
};

// Creates the database at `path`, which must not exist: `fill` writes the
// rows on a connection to a new file beside it, in one transaction, and only
// a complete database appears at `path`. Throws BadDatabase when `path`
// exists or its folder cannot take the file.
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

private:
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
