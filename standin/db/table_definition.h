// The parts of a CREATE TABLE statement as SQLite keeps it in sqlite_master:
// its column definitions and table constraints, each as written, so that a
// table rebuilt with another definition can keep a user's column whole
// (NOT NULL, DEFAULT, CHECK, COLLATE, REFERENCES, GENERATED), which no
// pragma gives back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::standin::db {

struct TablePart {
    std::string text;         // as written, comments taken out, blanks trimmed
    std::size_t begin = 0;    // offset of its first character in the statement
    std::string column_name;  // unquoted; empty for a table constraint
};

struct TableDefinition {
    std::vector<TablePart> parts;
    std::size_t close = 0;  // offset of the ')' that ends the parts
};

// Nothing when `sql` is not CREATE TABLE name (...) as SQLite would parse it
// (an unterminated quote or comment, no parenthesis).
std::optional<TableDefinition> parse_table_definition(std::string_view sql);

// The definition of column `name` (compared as SQLite compares names,
// ASCII case ignored), if `table` has it.
const TablePart* find_column(const TableDefinition& table, std::string_view name);

}  // namespace talvo::standin::db
