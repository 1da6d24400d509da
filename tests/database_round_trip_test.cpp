// A run file copied into a database and written back out changes nothing:
// the run it describes is the same buffer for buffer, every balance stays,
// and a second round trip gives the same bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "database_support.h"
#include "key_orders.h"
#include "run_process.h"
#include "standin/db/run_file_export.h"
#include "standin/db/run_file_import.h"
#include "standin/db/schema.h"
#include "standin/run_file/run_file_reader.h"
#include "standin/run_file/run_file_stream.h"

namespace talvo::testing {
namespace {

using standin::Balance;
using standin::RunFile;
using test_support::TempDir;
namespace db = standin::db;

// Opened read-only, so taking an export cannot alter the database under test. The connection lasts
// until the text has been copied out of the stream.
std::string exported(const std::string& database) {
    const auto connection = db::open_payroll_database(database, db::Connection::Mode::ReadOnly);
    std::ostringstream out;
    db::export_run_file(*connection, {}, out);
    return out.str();
}

// Each call needs a `name` not yet used in `dir`, because the import refuses a database path where
// a file already exists.
std::string through_database(const std::string& run_file, const TempDir& dir,
                             const std::string& name) {
    const std::string database = dir.file(name);
    db::import_run_file(run_file, database, {});
    return exported(database);
}

void expect_same_balances(const std::vector<Balance>& a, const std::vector<Balance>& b) {
    // A fatal check, since the loop indexes `b` by the size of `a`. It ends only this helper: the
    // caller goes on with its own checks.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].loan, b[i].loan) << i;
        EXPECT_EQ(a[i].concept_code, b[i].concept_code) << i;
        // Compared with no tolerance, so a balance that loses its last digit on the way through
        // the database fails.
        EXPECT_EQ(a[i].balance, b[i].balance) << i;
    }
}

// A run with every balance as given, in file order: RunFile keeps only those
// of its loans.
struct RunFileCopy {
    RunFile run;
    std::vector<Balance> balances;
};

// Reads the file twice: once into a RunFile, then as a stream whose callback sees the whole
// balance table, including balances that name no loan.
RunFileCopy read_run_file_copy(const std::string& path) {
    RunFileCopy copy{standin::read_run_file(path), {}};
    standin::read_and_settle(path, [&](const standin::RunData&, standin::LoanSource& loans,
                                       const standin::BalanceTable& balances) {
        for (std::size_t i = 0; i < balances.size(); ++i) copy.balances.push_back(balances.at(i));
        standin::Loan loan;
        // The loans are read to the end and dropped, as this pass is only for the balances.
        while (loans.next(loan)) {
        }
    });
    return copy;
}

void expect_same_run(const RunFileCopy& a, const RunFileCopy& b) {
    const standin::RunData& x = a.run.data;
    const standin::RunData& y = b.run.data;
    EXPECT_EQ(x.glo_ano, y.glo_ano);
    EXPECT_EQ(x.glo_mes, y.glo_mes);
    EXPECT_EQ(x.period, y.period);
    EXPECT_EQ(x.payroll_type, y.payroll_type);
    EXPECT_EQ(x.settings, y.settings);
    EXPECT_EQ(x.concept_settings, y.concept_settings);
    EXPECT_EQ(x.concepts, y.concepts);
    expect_same_balances(a.balances, b.balances);
    // Fatal for the same reason as in expect_same_balances: a shorter `b` would be indexed past
    // its end.
    ASSERT_EQ(a.run.loans.size(), b.run.loans.size());
    for (std::size_t i = 0; i < a.run.loans.size(); ++i) {
        SCOPED_TRACE("loan " + std::to_string(i));
        EXPECT_EQ(a.run.loans[i].record, b.run.loans[i].record);
        EXPECT_EQ(a.run.loans[i].concept_index, b.run.loans[i].concept_index);
        expect_same_balances(a.run.loans[i].balances, b.run.loans[i].balances);
    }
}

TEST(DatabaseRoundTrip, ARunFileComesBackAsTheSameRun) {
    for (const std::string& run_file : run_files()) {
        SCOPED_TRACE(run_file);
        // A new directory for each run file, since run.db and again.db are used every time and
        // must not exist yet.
        const TempDir dir;
        const std::string text = through_database(run_file, dir, "run.db");
        test_support::write_file(dir.file("back.json"), text);
        expect_same_run(read_run_file_copy(run_file), read_run_file_copy(dir.file("back.json")));
        // The second export is compared with the first, not with the original file, whose layout
        // may differ from what the export writes.
        EXPECT_EQ(through_database(dir.file("back.json"), dir, "again.db"), text);
    }
}

TEST(DatabaseRoundTrip, ImportKeepsBalancesOfNoLoanAndTheirOrder) {
    const TempDir dir;
    const std::string database = dir.file("edge.db");
    db::import_run_file(TALVO_TEST_DATA_DIR "/db/edge_run.json", database, {"2024-03", "mensual"});
    // Positions count from 1 in file order. NOBODY stays though no loan has that number, the
    // spaces in "P 2 " are kept, and a missing concept shows as an empty text, where a NULL would
    // read "NULL".
    EXPECT_EQ(query_rows(database,
                         "SELECT position, loan, concept, balance FROM balances "
                         "ORDER BY position"),
              (std::vector<std::string>{"1|NOBODY|PRES|12.5", "2|P-1|PRES|1000000.4", "3|P-1||-0.1",
                                        "4|P 2 ||250000"}));
    // UNION ALL drops no duplicates, so a second row in either table would show. The only codes
    // are those passed to the import.
    EXPECT_EQ(query_rows(database,
                         "SELECT code FROM periods UNION ALL SELECT code FROM "
                         "payroll_types"),
              (std::vector<std::string>{"2024-03", "mensual"}));
}

// The import writes the rows as it reads them; loans read before what they
// name are written again from a new database.
TEST(DatabaseRoundTrip, ImportMakesTheSameDatabaseWhateverTheOrderOfTheKeys) {
    const TempDir dir;
    std::vector<std::string> exports;
    for (const std::string& document : test_support::run_in_key_orders()) {
        SCOPED_TRACE(document);
        test_support::write_file(dir.file("run.json"), document);
        // The exports so far number the files: run0.db, run1.db, run2.db. The run file is
        // rewritten under one name instead.
        const std::string database = dir.file("run" + std::to_string(exports.size()) + ".db");
        const db::NewDatabaseSummary made = db::import_run_file(dir.file("run.json"), database, {});
        // Loans written again from a new database must not be counted twice, so the totals are the
        // same for each key order.
        EXPECT_EQ(made.loans, 2);
        EXPECT_EQ(made.concepts, 2);
        EXPECT_EQ(made.balances, 2);
        exports.push_back(exported(database));
    }
    ASSERT_EQ(exports.size(), 3u);
    // Equal exports could all lack the same loan; finding P-2 in the first rules that out for the
    // others too.
    EXPECT_NE(exports[0].find("\"P-2\""), std::string::npos);
    EXPECT_EQ(exports[1], exports[0]);
    EXPECT_EQ(exports[2], exports[0]);
    // Nothing but the databases and the run file: no new file left of a first reading.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator{dir.path()},
                            std::filesystem::directory_iterator{}),
              4);
}

TEST(DatabaseRoundTrip, ImportNeverWritesOverAFile) {
    const TempDir dir;
    const std::string database = dir.file("taken.db");
    test_support::write_file(database, "mine\n");
    EXPECT_THROW(db::import_run_file(TALVO_TEST_DATA_DIR "/db/edge_run.json", database, {}),
                 db::BadDatabase);
    // The exception alone would not show that the file was left as it was, so its bytes are read
    // back.
    EXPECT_EQ(test_support::read_file(database), "mine\n");
}

}  // namespace
}  // namespace talvo::testing
