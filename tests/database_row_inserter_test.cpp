// Rows given to a RowInserter reach the table whole, in order and with the
// exact values given, however their count falls against the rows of one
// statement; texts are its own copies, taken when given.
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "database_support.h"
#include "run_process.h"
#include "standin/db/row_inserter.h"
#include "standin/db/sqlite.h"

namespace talvo::testing {
namespace {

using standin::db::Connection;
using standin::db::RowInserter;
using test_support::TempDir;

// What row `i` holds: an integer, a real, a text, and NULL or a text.
std::string text_of(int i) {
    switch (i % 4) {
        case 0:
            return "";
        case 1:
            return std::string{"a\0b", 3};  // a NUL inside stays
        case 2:
            return std::string(300, static_cast<char>('a' + i % 26));
        default:
            return "row " + std::to_string(i);
    }
}

double real_of(int i) {
    const double reals[] = {-0.0, 0.1, std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::denorm_min(), -123456789.125};
    return reals[i % 5];
}

std::string expected_row(int i) {
    return std::to_string(i) + "|" + real_text(real_of(i)) + "|" + text_of(i) + "|" +
           (i % 3 == 0 ? "NULL" : text_of(i + 1));
}

TEST(DatabaseRowInserter, RowsArriveWholeAndInOrderWhateverTheirCount) {
    const struct {
        int rows;
        int rows_per_statement;
    } cases[] = {{0, 4}, {1, 4}, {3, 4}, {4, 4}, {5, 4}, {9, 4}, {12, 4}, {130, 64}, {1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.rows_per_statement) +
                     " a statement");
        const TempDir dir;
        const std::string database = dir.file("rows.db");
        {
            Connection connection{database, Connection::Mode::Create};
            connection.exec("CREATE TABLE t (n INTEGER, r, s TEXT, u TEXT)");
            RowInserter rows{connection, "t", {"n", "r", "s", "u"}, c.rows_per_statement};
            for (int i = 0; i < c.rows; ++i) {
                std::string text = text_of(i);
                rows.value(std::int64_t{i}).value(real_of(i)).value(text);
                text.assign(text.size(), '#');  // the inserter holds its own copy
                if (i % 3 == 0) {
                    rows.null();
                } else {
                    rows.value(text_of(i + 1));
                }
            }
            rows.flush();
            rows.flush();  // nothing held: nothing more
        }
        std::vector<std::string> expected;
        for (int i = 0; i < c.rows; ++i) expected.push_back(expected_row(i));
        // Texts keep every byte, a NUL too; the real keeps its sign.
        EXPECT_EQ(query_rows(database, "SELECT n, r, s, u FROM t ORDER BY rowid"), expected);
    }
}

TEST(DatabaseRowInserter, ARowLackingValuesIsNotInserted) {
    const TempDir dir;
    Connection connection{dir.file("rows.db"), Connection::Mode::Create};
    connection.exec("CREATE TABLE t (a, b)");
    RowInserter rows{connection, "t", {"a", "b"}, 4};
    rows.value(std::int64_t{1}).value(std::int64_t{2}).value(std::int64_t{3});
    EXPECT_THROW(rows.flush(), std::logic_error);
}

// A clash midway through a statement of many rows leaves none of the
// transaction's rows, neither the statement's first rows nor earlier ones,
// whatever the caller does next: the insert keeps no statement journal.
TEST(DatabaseRowInserter, AFailedInsertTakesItsWholeTransactionWithIt) {
    const TempDir dir;
    const std::string database = dir.file("rows.db");
    Connection connection{database, Connection::Mode::Create};
    connection.exec("CREATE TABLE t (a INTEGER PRIMARY KEY, b NOT NULL)");
    connection.exec("INSERT INTO t VALUES (100, 'before')");
    {
        standin::db::Transaction transaction{connection};
        connection.exec("INSERT INTO t VALUES (0, 'in the transaction')");
        RowInserter rows{connection, "t", {"a", "b"}, 4};
        for (const std::int64_t a : {1, 2, 3, 4, 5, 100, 7, 8}) {
            rows.value(a).value(std::string_view{"row"});
        }
        try {
            rows.flush();
            ADD_FAILURE() << "the clash was not reported";
        } catch (const standin::db::BadDatabase& error) {
            EXPECT_EQ(std::string{error.what()},
                      database + ": cannot insert into t: UNIQUE constraint failed: t.a");
        }
        standin::db::Statement count = connection.prepare("SELECT count(*) FROM t");
        ASSERT_TRUE(count.step());
        EXPECT_EQ(count.integer(0), 1);  // the row from before only
    }
    connection.exec("INSERT INTO t VALUES (9, 'after')");
    connection.close();
    EXPECT_EQ(query_rows(database, "SELECT a, b FROM t ORDER BY a"),
              (std::vector<std::string>{"9|after", "100|before"}));
}

}  // namespace
}  // namespace talvo::testing
