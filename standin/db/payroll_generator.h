// `talvo generate`: a synthetic payroll of any size for benchmarks and for
// trying the product. One monthly period (March 2024) and payroll type, four
// loan concepts with their interest and charge concepts, and loans spread
// over them with varied rates, instalments, dates and interest modes, each
// with its balance. The same seed gives the same database, row for row.
#pragma once

#include <cstdint>
#include <string>

#include "standin/db/payroll_writer.h"

namespace talvo::standin::db {

// The codes of the one period and payroll type it makes.
inline constexpr const char* kGeneratedPeriod = "2024-03";
inline constexpr const char* kGeneratedPayrollType = "mensual";

// Creates the database at `path`, which must not exist, as
// create_payroll_database() does; shows progress on standard error when it
// is a terminal.
NewDatabaseSummary generate_payroll(const std::string& path, std::int64_t loans,
                                    std::uint64_t seed);

}  // namespace talvo::standin::db
