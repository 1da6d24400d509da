#include "standin/db/row_inserter.h"

#include <algorithm>
#include <stdexcept>

namespace talvo::standin::db {

namespace {

// OR ROLLBACK or OR IGNORE: a statement of many rows that may stop midway (a
// NOT NULL or UNIQUE failure) otherwise keeps a statement journal, a copy of
// each page it changes, spilled to a temporary file: seven writes in ten of
// a saved run. A failure ends the caller's transaction instead, which a
// failed save rolls back anyway, or leaves its row out.
std::string insert_head(std::string_view table, const std::vector<std::string>& columns,
                        RowInserter::OnConflict on_conflict) {
    std::string head = on_conflict == RowInserter::OnConflict::RollBack ? "INSERT OR ROLLBACK INTO "
                                                                        : "INSERT OR IGNORE INTO ";
    head += std::string{table} + " (";
    for (const std::string& column : columns) {
        if (head.back() != '(') head += ", ";
        head += column;
    }
    return head + ") VALUES ";
}

}  // namespace

RowInserter::RowInserter(Connection& connection, std::string_view table,
                         const std::vector<std::string>& columns, int rows_per_statement,
                         OnConflict on_conflict)
    : connection_(connection),
      table_(table),
      head_(insert_head(table, columns, on_conflict)),
      on_conflict_(on_conflict),
      columns_(static_cast<int>(columns.size())),
      rows_per_statement_(std::max(rows_per_statement, 1)),
      values_(columns.size() * static_cast<std::size_t>(rows_per_statement_)),
      full_(connection.prepare(insert_sql(rows_per_statement_), doing())) {}

// For 2 columns and 3 rows, head_ is followed by (?, ?), (?, ?), (?, ?). SQLite numbers plain
// question marks from 1, left to right, and insert relies on that.
std::string RowInserter::insert_sql(int rows) const {
    std::string row = "(";
    for (int i = 0; i < columns_; ++i) row += i == 0 ? "?" : ", ?";
    row += ')';
    std::string sql = head_;
    for (int i = 0; i < rows; ++i) {
        if (i > 0) sql += ", ";
        sql += row;
    }
    return sql;
}

// A full batch waits for the next value: with 2 columns and 3 rows, the seventh value triggers the
// insert and then takes slot 0.
RowInserter::Value& RowInserter::next_value() {
    if (held_ == values_.size()) {
        insert(full_, held_);
        held_ = 0;
    }
    return values_[held_++];
}

RowInserter& RowInserter::value(std::int64_t integer) {
    Value& value = next_value();
    value.kind = Value::Kind::Integer;
    value.integer = integer;
    return *this;
}

RowInserter& RowInserter::value(double real) {
    Value& value = next_value();
    value.kind = Value::Kind::Real;
    value.real = real;
    return *this;
}

RowInserter& RowInserter::value(std::string_view text) {
    Value& value = next_value();
    value.kind = Value::Kind::Text;
    // Copied into the slot, because the caller's text may be gone by the time the batch is
    // inserted.
    value.text.assign(text);
    return *this;
}

RowInserter& RowInserter::null() {
    next_value().kind = Value::Kind::Null;
    return *this;
}

void RowInserter::flush() {
    if (held_ == 0) return;
    // With 4 columns, 10 held values throw, while 12 make three rows.
    if (held_ % static_cast<std::size_t>(columns_) != 0) {
        throw std::logic_error{"RowInserter::flush: the last row lacks values"};
    }
    const auto rows = static_cast<int>(held_ / static_cast<std::size_t>(columns_));
    // The batch can be exactly full here, since next_value leaves it waiting; a smaller one needs
    // a statement with fewer rows.
    if (rows == rows_per_statement_) {
        insert(full_, held_);
    } else {
        Statement rest = connection_.prepare(insert_sql(rows), doing());
        insert(rest, held_);
    }
    held_ = 0;
}

void RowInserter::insert(Statement& statement, std::size_t values) {
    for (std::size_t i = 0; i < values; ++i) {
        const Value& value = values_[i];
        const int index = static_cast<int>(i) + 1;
        switch (value.kind) {
            case Value::Kind::Null:
                statement.bind_null(index);
                break;
            case Value::Kind::Integer:
                statement.bind(index, value.integer);
                break;
            case Value::Kind::Real:
                statement.bind(index, value.real);
                break;
            case Value::Kind::Text:
                statement.bind_static(index, value.text);
                break;
        }
    }
    statement.step();
    statement.reset();
    // A user's trigger (RAISE(IGNORE)) can drop rows without an error, and
    // so does a constraint with LeaveOut; a save must not then claim them.
    const auto rows = static_cast<std::int64_t>(values / static_cast<std::size_t>(columns_));
    const std::int64_t inserted = connection_.changes();
    if (inserted != rows) {
        throw BadDatabase{connection_.path() + ": " + doing() + ": " + std::to_string(inserted) +
                          " of " + std::to_string(rows) + " rows went in (" +
                          (on_conflict_ == OnConflict::LeaveOut
                               ? "a row broke a constraint of the table, or a trigger of the "
                                 "database left it out)"
                               : "a trigger of the database left the others out)")};
    }
}

}  // namespace talvo::standin::db
