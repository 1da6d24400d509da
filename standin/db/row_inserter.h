// New rows of one table, inserted many to a statement: SQLite runs one INSERT
// of 64 rows in little more than half the time of 64 INSERTs of one. The values of
// each row are held, texts as the inserter's own copies, until the statement
// that takes them has run; rows still held go in with flush(). A failed
// insert rolls back the whole transaction it is in.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "standin/db/sqlite.h"

namespace talvo::standin::db {

class RowInserter {
public:
    // Rows of `columns` of `table` (fixed names, never outside input), run
    // `rows_per_statement` at a time.
    RowInserter(Connection& connection, std::string_view table,
                std::initializer_list<std::string_view> columns, int rows_per_statement = 64);

    // The values of each row in the order of `columns`; a row is complete
    // with its last value.
    RowInserter& value(std::int64_t integer);
    RowInserter& value(double real);
    RowInserter& value(std::string_view text);
    RowInserter& null();

    // Inserts the rows held; every row must be complete.
    void flush();

private:
    struct Value {
        enum class Kind : std::uint8_t { Null, Integer, Real, Text };
        Kind kind = Kind::Null;
        std::int64_t integer = 0;
        double real = 0;
        std::string text;  // kept, to be bound without a copy
    };

    Value& next_value();
    void insert(Statement& statement, std::size_t values);
    std::string insert_sql(int rows) const;
    std::string doing() const { return "cannot insert into " + table_; }

    Connection& connection_;
    std::string table_;
    std::string head_;  // "INSERT INTO table (a, b) VALUES "
    int columns_;
    int rows_per_statement_;
    std::vector<Value> values_;  // room for a statement's rows
    std::size_t held_ = 0;       // values of values_ in use
    Statement full_;             // of rows_per_statement_ rows
};

}  // namespace talvo::standin::db
