// Settles run documents in-process through the real module and stand-in host,
// for tests that check what one call does.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "standin/run_file/run_file_reader.h"
#include "standin/settle/settlement.h"

namespace talvo::testing {

using Json = nlohmann::ordered_json;

// One loan "P-1" of employee "E-1" under concept "PRES" with interest concept
// "INT"; period 01.03.2024 to 31.03.2024; tracing off.
Json base_run();

// `run` as the run-file reader reads it.
standin::RunFile read_run(const Json& run);

standin::RunResult settle_run(const Json& run);

// The only call of a one-loan run.
standin::CallResult settle_one(const Json& run);

using Posting = std::pair<std::string, double>;
std::vector<Posting> postings_of(const std::vector<standin::EntryBuffer>& entries);

// The amount posted under `code`, 0 when none was.
double posted_under(const standin::CallResult& call, const std::string& code);

// A period, the payroll type's most days and the loan's year basis, with the
// interest that a run settled over them posts under "INT".
struct PeriodCase {
    const char* name;
    const char* start;
    const char* end;
    double most_days;
    const char* year_basis;
    double interest;
};

// Settles `run` over the case's period and checks the interest posted.
void expect_interest_over(Json run, const PeriodCase& c);

// The services called, by name, in order.
std::vector<std::string> service_names(const standin::CallResult& call);

}  // namespace talvo::testing
