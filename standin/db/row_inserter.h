// New rows of one table, inserted many to a statement: SQLite runs one INSERT
// of 64 rows in little more than half the time of 64 INSERTs of one. The values of
// each row are held, texts as the inserter's own copies, until the statement
// that takes them has run; rows still held go in with flush(). A failed
// insert rolls back the whole transaction it is in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "standin/db/sqlite.h"

namespace talvo::standin::db {

class RowInserter {
public:
    // What a row that breaks a constraint does: ends the transaction (any
    // row), or is left out, which fails the statement all the same (its
    // count of rows comes short) but keeps the rows before it, for a caller
    // to find which row it was.
    enum class OnConflict : std::uint8_t { RollBack, LeaveOut };

    // Rows of `columns` of `table` (fixed names, never outside input), run
    // `rows_per_statement` at a time.
    RowInserter(Connection& connection, std::string_view table,
                const std::vector<std::string>& columns, int rows_per_statement = 64,
                OnConflict on_conflict = OnConflict::RollBack);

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
    std::string head_;  // "INSERT OR ... INTO table (a, b) VALUES "
    OnConflict on_conflict_;
    int columns_;
    int rows_per_statement_;
    std::vector<Value> values_;  // room for a statement's rows
    std::size_t held_ = 0;       // values of values_ in use
    Statement full_;             // of rows_per_statement_ rows
};

}  // namespace talvo::standin::db
