// What the database tests share: the run files every source must settle
// alike, and small queries on a database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvo::testing {

// Every valid run file of the test data and the examples.
std::vector<std::string> run_files();

// The one value of a query that takes no parameters.
std::int64_t query_integer(const std::string& database, const std::string& sql);
// The shortest text that reads back as `value`, as query_rows shows reals.
std::string real_text(double value);

// Each row of a query as its columns joined by '|', NULL as "NULL".
std::vector<std::string> query_rows(const std::string& database, const std::string& sql);
// Runs SQL that changes a database (the faults of the error tests).
void execute(const std::string& database, const std::string& sql);

}  // namespace talvo::testing
