// The runs saved in a payroll database (`talvo runs`): each run's row with
// the count and sum of its postings, and deleting one run with all its rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standin/db/sqlite.h"

namespace talvo::standin::db {

struct SavedRunSummary {
    std::int64_t run_id = 0;
    std::string settled_at;
    std::string period;
    std::string payroll_type;
    std::string module_hash;
    std::int64_t threads = 0;
    std::int64_t loans = 0;
    std::int64_t postings = 0;
    double total = 0;                  // the sum of its postings' amounts, in queue order
    std::optional<std::string> label;  // none: saved without one
};

// The longest run label, in bytes.
inline constexpr std::size_t kRunLabelMax = 200;

// What keeps `label` from being a run's label, in words, or nothing: it is
// empty, longer than kRunLabelMax bytes, holds a NUL, a line break or
// another control character, or is not UTF-8. A label is shown on one line
// of the run list.
std::optional<std::string> run_label_fault(std::string_view label);

// Every saved run, oldest first.
std::vector<SavedRunSummary> list_runs(Connection& connection);

// The run of id `run_id`; nothing when there is none.
std::optional<SavedRunSummary> find_run(Connection& connection, std::int64_t run_id);

// The latest run saved for this period and payroll type, if any.
std::optional<SavedRunSummary> latest_run_of(Connection& connection, const std::string& period,
                                             const std::string& payroll_type);

// Deletes run `run_id` and its postings, trace lines and loan results, in
// one transaction, `piece_rows` rows of a table a statement, with a progress
// line on a terminal; returns what it was. Throws BadDatabase when there is
// no such run. Under an InterruptionGuard a signal stops it with nothing
// deleted (Interrupted, "interrupted: nothing deleted"); one that comes once
// the commit has begun is left for the caller to see: the run is deleted.
SavedRunSummary delete_run(Connection& connection, std::int64_t run_id,
                           std::int64_t piece_rows = 100'000);

}  // namespace talvo::standin::db
