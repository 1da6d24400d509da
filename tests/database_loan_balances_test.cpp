// Each loan read from a database comes with every balance whose loan is its
// MSP:PRESTAMO as the loan record holds it (NULL as ""), in the order of
// concept and position, whether or not the loans table keeps the schema's
// key; a bad balance fails the loan it belongs to, and only that one; and a
// position is one loan's.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "database_support.h"
#include "run_process.h"
#include "standin/db/database_reader.h"
#include "standin/db/payroll_generator.h"
#include "standin/db/run_file_import.h"
#include "standin/db/schema.h"
#include "standin/run_file/run_file_reader.h"

namespace talvo::testing {
namespace {

using test_support::TempDir;
namespace db = standin::db;

// Loans 1 to 5 and their balances, on the concepts of the edge run.
constexpr const char* kLoans = R"(
DELETE FROM loans;
DELETE FROM balances;
INSERT INTO loans (position, concept, prestamo) VALUES
  (1, 'PRES', 'P-1'), (2, 'PRES', NULL), (3, '', 'A'), (4, 'PRES', 'NONE'),
  (5, '', 'P-1');
INSERT INTO balances (position, loan, concept, balance) VALUES
  (1, 'P-1', 'X', 1), (2, 'P-1', 'B', 2.5), (3, '', 'C', 3), (4, 'A', 'D', 4),
  (5, 'A' || char(0) || 'B', 'E', 5), (6, 'P-1', 'A', -0.0), (7, 'NOBODY', 'F', 7);
)";

// The schema's loans table rebuilt without its key: the same rows, each
// balance looked up for its loan.
constexpr const char* kLoansWithoutKey = R"(
CREATE TABLE copy AS SELECT * FROM loans;
DROP TABLE loans;
ALTER TABLE copy RENAME TO loans;
)";

std::string database_of(const TempDir& dir, const std::string& name, const char* shape) {
    const std::string database = dir.file(name);
    db::import_run_file(TALVO_TEST_DATA_DIR "/db/edge_run.json", database, {});
    execute(database, kLoans);
    if (shape != nullptr) execute(database, shape);
    return database;
}

// "position: loan concept balance, ..." for each loan, in the order read;
// with `positions`, of the loans at those positions only.
std::vector<std::string> loans_read(
    const std::string& database, std::size_t stop_after = std::numeric_limits<std::size_t>::max(),
    const std::optional<std::vector<std::int64_t>>& positions = std::nullopt) {
    const auto connection = db::open_payroll_database(database, db::Connection::Mode::ReadOnly);
    const db::ReadTransaction snapshot{*connection};
    const db::DatabaseRun run = db::read_database_run(*connection, {});
    db::DatabaseLoanSource source = positions
                                        ? db::DatabaseLoanSource{*connection, run.data, *positions}
                                        : db::DatabaseLoanSource{*connection, run.data};
    std::vector<std::string> loans;
    standin::Loan loan;
    while (loans.size() < stop_after && source.next(loan)) {
        std::string text = std::to_string(source.last_position()) + ":";
        for (const standin::Balance& balance : loan.balances) {
            text += " " + balance.loan + " " + balance.concept_code + " " +
                    real_text(balance.balance) + ",";
        }
        loans.push_back(text);
    }
    return loans;
}

TEST(DatabaseLoanBalances, EachLoanHasTheBalancesOfItsNumberInConceptOrder) {
    const std::vector<std::string> expected{
        "1: P-1 A -0, P-1 B 2.5, P-1 X 1,",
        "2:  C 3,",   // NULL is the number ""
        "3: A D 4,",  // not the balance of "A" and a NUL
        "4:",
        "5: P-1 A -0, P-1 B 2.5, P-1 X 1,",
    };
    for (const char* shape : {static_cast<const char*>(nullptr), kLoansWithoutKey}) {
        SCOPED_TRACE(shape == nullptr ? "schema's loans" : "loans without key");
        const TempDir dir;
        EXPECT_EQ(loans_read(database_of(dir, "loans.db", shape)), expected);
    }
}

TEST(DatabaseLoanBalances, APositionFilterReadsThoseLoansAsTheWholeReadDoes) {
    const struct {
        std::vector<std::int64_t> positions;
        std::vector<std::string> expected;
    } cases[] = {
        {{3}, {"3: A D 4,"}},
        // In the order of the positions, each once; one with no loan passed over.
        {{5, 9, 1, 5}, {"1: P-1 A -0, P-1 B 2.5, P-1 X 1,", "5: P-1 A -0, P-1 B 2.5, P-1 X 1,"}},
        {{2, 4}, {"2:  C 3,", "4:"}},
        {{0, 6}, {}},
        {{}, {}},
    };
    for (const char* shape : {static_cast<const char*>(nullptr), kLoansWithoutKey}) {
        SCOPED_TRACE(shape == nullptr ? "schema's loans" : "loans without key");
        const TempDir dir;
        const std::string database = database_of(dir, "loans.db", shape);
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.positions));
            EXPECT_EQ(loans_read(database, std::numeric_limits<std::size_t>::max(), c.positions),
                      c.expected);
        }
    }
}

// A position orders the settlement and names a loan's saved results: loans
// that share one (a table without the key, a view) are refused, as is a
// position that is no integer, whether all loans are read or a few.
TEST(DatabaseLoanBalances, APositionIsOneLoansOnly) {
    const struct {
        const char* fault;
        const char* mention;
        bool at_position_1 = true;  // read by a filter of position 1 too
    } cases[] = {
        {"UPDATE loans SET position = 1 WHERE position IN (2, 4)",
         "loans, position 1, position: the position of another loan too"},
        {"ALTER TABLE loans RENAME TO loan_rows; "
         "CREATE VIEW loans AS SELECT * FROM loan_rows UNION ALL SELECT * FROM loan_rows",
         "loans, position 1, position: the position of another loan too"},
        {"UPDATE loans SET position = 2.5 WHERE position = 2",
         "loans, position 2, position: expected an integer", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const TempDir dir;
        const std::string database = database_of(dir, "loans.db", kLoansWithoutKey);
        execute(database, c.fault);
        for (const auto& positions : {std::optional<std::vector<std::int64_t>>{},
                                      std::optional{std::vector<std::int64_t>{1}}}) {
            if (positions && !c.at_position_1) continue;
            try {
                loans_read(database, std::numeric_limits<std::size_t>::max(), positions);
                ADD_FAILURE() << "no error";
            } catch (const db::BadDatabase& error) {
                EXPECT_NE(std::string{error.what()}.find(c.mention), std::string::npos)
                    << error.what();
            }
        }
    }
}

TEST(DatabaseLoanBalances, ABadBalanceFailsItsOwnLoanOnly) {
    const struct {
        const char* fault;
        std::size_t loans_before;  // handed out before it fails
        const char* mention;
    } cases[] = {
        {"UPDATE balances SET balance = 'x' WHERE position = 4", 2,
         "balances, position 4, balance: expected a number"},
        {"UPDATE balances SET concept = x'00' WHERE position = 2", 0,
         "balances, position 2, concept: expected a text, found a blob"},
        {"UPDATE balances SET balance = x'01' WHERE position = 3", 1,
         "balances, position 3, balance: expected a number"},
        // Of no loan, or of a number no loan holds as its record does: never read.
        {"UPDATE balances SET balance = 'x' WHERE position IN (5, 7)", 5, nullptr},
    };
    for (const char* shape : {static_cast<const char*>(nullptr), kLoansWithoutKey}) {
        SCOPED_TRACE(shape == nullptr ? "schema's loans" : "loans without key");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.fault);
            const TempDir dir;
            const std::string database = database_of(dir, "loans.db", shape);
            execute(database, c.fault);
            EXPECT_EQ(loans_read(database, c.loans_before).size(), c.loans_before);
            if (c.mention == nullptr) {
                EXPECT_EQ(loans_read(database).size(), c.loans_before);
                continue;
            }
            try {
                loans_read(database);
                ADD_FAILURE() << "no error";
            } catch (const db::BadDatabase& error) {
                EXPECT_NE(std::string{error.what()}.find(c.mention), std::string::npos)
                    << error.what();
            }
        }
    }
}

TEST(DatabaseLoanBalances, AGeneratedPayrollReadsAlikeWithOrWithoutTheKey) {
    const TempDir dir;
    const std::string keyed = dir.file("keyed.db");
    const std::string unkeyed = dir.file("unkeyed.db");
    for (const std::string& database : {keyed, unkeyed}) db::generate_payroll(database, 500, 3);
    // Some loans with more balances, some with none.
    const char* more =
        "INSERT INTO balances (loan, concept, balance) "
        "SELECT prestamo, 'EXTRA', position FROM loans WHERE position % 7 = 0; "
        "DELETE FROM balances WHERE position % 11 = 0;";
    execute(keyed, more);
    execute(unkeyed, more);
    execute(unkeyed, kLoansWithoutKey);
    const std::vector<std::string> loans = loans_read(keyed);
    ASSERT_EQ(loans.size(), 500u);
    EXPECT_EQ(loans_read(unkeyed), loans);
}

}  // namespace
}  // namespace talvo::testing
