/*
 * Runs the database tests' SQL and turns the results into text that can be compared with plain
 * strings. Each helper opens its own connection and closes it on return, so a test must have
 * committed its changes before it queries them.
 */
#include "database_support.h"

#include <array>
#include <charconv>

#include "standin/db/sqlite.h"

namespace talvo::testing {

using standin::db::Connection;
using standin::db::Statement;

// Without a precision, to_chars writes the shortest text that reads back the same, at most 24
// characters for a double. It adds no terminator, so the length comes from the returned pointer.
std::string real_text(double value) {
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    return {text.data(), written.ptr};
}

namespace {

// The stored type picks the form, so an integer and a real of equal value can differ: 100000
// against "1e+05".
std::string value_text(const Statement& statement, int column) {
    switch (statement.type(column)) {
        case Statement::Type::Integer:
            return std::to_string(statement.integer(column));
        case Statement::Type::Real:
            return real_text(statement.real(column));
        case Statement::Type::Null:
            return "NULL";
        default:
            return std::string{statement.text(column)};
    }
}

}  // namespace

std::vector<std::string> run_files() {
    const std::string data = TALVO_TEST_DATA_DIR;
    const std::string examples = TALVO_EXAMPLES_DIR;
    return {data + "/worked/periodic.json",    data + "/worked/day_count.json",
            data + "/worked/loan_charge.json", data + "/e2e/example-run.json",
            data + "/e2e/traced-run.json",     data + "/reader/minimal_run.json",
            data + "/db/edge_run.json",        examples + "/payroll.json",
            examples + "/payroll-days.json",   examples + "/payroll-trace.json"};
}

std::int64_t query_integer(const std::string& database, const std::string& sql) {
    Connection connection{database, Connection::Mode::ReadOnly};
    Statement statement = connection.prepare(sql);
    // Only the first column of the first row is read; -1 stands for a query without rows.
    return statement.step() ? statement.integer(0) : -1;
}

std::vector<std::string> query_rows(const std::string& database, const std::string& sql) {
    Connection connection{database, Connection::Mode::ReadOnly};
    Statement statement = connection.prepare(sql);
    std::vector<std::string> rows;
    while (statement.step()) {
        std::string row;
        for (int column = 0; column < statement.columns(); ++column) {
            // The separator is not escaped, so a text holding '|' reads like two columns.
            if (column > 0) row += '|';
            row += value_text(statement, column);
        }
        rows.push_back(row);
    }
    return rows;
}

void execute(const std::string& database, const std::string& sql) {
    Connection connection{database, Connection::Mode::ReadWrite};
    connection.exec(sql.c_str());
}

}  // namespace talvo::testing
