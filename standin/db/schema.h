// The payroll database's schema (schema.sql) and the check that a database
// has it: the version in PRAGMA user_version, then every table and column
// the host reads or writes. Extra tables and columns are the user's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "standin/db/sqlite.h"

namespace talvo::standin::db {

inline constexpr int kSchemaVersion = 3;
// The oldest version still read (as it is) and upgraded when opened for writing.
inline constexpr int kOldestSchemaVersion = 1;
// The first version whose runs have a label.
inline constexpr int kRunLabelVersion = 3;

// The text of schema.sql, to create a database.
const char* schema_sql() noexcept;

// PRAGMA user_version: 0 for a file that is no payroll database.
std::int64_t schema_version(Connection& connection);

// Whether the runs of the file have labels: a file older than that, read as
// it is, has none, and a column of that name there is the user's.
bool has_run_labels(Connection& connection);

// Throws BadDatabase naming what is missing or different.
void check_schema(Connection& connection);

// The distinct values of `column` in `table` (fixed names, never outside
// input), for a message that asks for one of them: the first few in order,
// quoted, then how many more there are; empty when the table has none.
std::string held_values(Connection& connection, std::string_view table, std::string_view column);

// Opens the payroll database at `path` and checks its schema. A file that
// does not start with the SQLite header is not opened at all. Opened for
// writing, a file of an older schema version is upgraded first.
std::unique_ptr<Connection> open_payroll_database(const std::string& path, Connection::Mode mode,
                                                  int lock_wait_ms = kDefaultLockWaitMs);

}  // namespace talvo::standin::db
