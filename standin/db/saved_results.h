// Reading the results of saved runs (`talvo results`, `talvo compare`):
// read-only queries over the runs and postings tables. The postings of a run
// come in queue order straight off the postings key (run_id, seq), one row
// at a time, so a run of any size is read without being held.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "standin/db/sqlite.h"
#include "standin/run_data.h"

namespace talvo::standin::db {

// A row of runs.
struct SavedRunRow {
    std::int64_t run_id = 0;
    std::string settled_at;
    std::string period;
    std::string payroll_type;
    std::int64_t loans = 0;
    std::string module_hash;  // empty when the row has none
    std::optional<std::string> label;
};

// The run `run_id`; when it is nullopt, the latest (highest id) of `period`
// when given, else the latest of all. Throws BadDatabase naming the file
// when there is no such run ("no saved run of period P"), or none at all.
SavedRunRow find_saved_run(Connection& connection, std::optional<std::int64_t> run_id,
                           const std::optional<std::string>& period = std::nullopt);

struct SavedPosting {
    std::string_view loan;  // prestamo
    std::string_view employee;
    std::string_view concept_code;
    double amount = 0;
    std::int64_t seq = 0;
};

// Hands every posting of the run to `each`, in queue order; the texts are
// valid during the call only. A value that is not what a run stores (a text
// that is no text, an amount that is no finite number) throws BadDatabase
// naming the run and seq.
void for_each_saved_posting(Connection& connection, std::int64_t run_id,
                            const std::function<void(const SavedPosting&)>& each);

// Hands the loan number (MSP:PRESTAMO) of every loan the run settled to
// `each`, in no particular order; valid during the call only.
void for_each_saved_loan_number(Connection& connection, std::int64_t run_id,
                                const std::function<void(std::string_view)>& each);

// loans.position of the first loan settled in the run under each of
// `numbers` (MSP:PRESTAMO), from the run's loan_results; numbers the run did
// not settle are left out.
NameMap<std::int64_t> saved_loan_positions(Connection& connection, std::int64_t run_id,
                                           const std::set<std::string, std::less<>>& numbers);

}  // namespace talvo::standin::db
