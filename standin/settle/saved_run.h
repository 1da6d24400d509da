// `talvo run --save`: settles a database run through the one pipeline
// (payroll_database.h) and stores its results as a new run, all in one write
// transaction taken before anything is read, so a locked database fails
// first and a failed or killed run leaves nothing. The inputs never asked
// for are read in the same snapshot as the loans, before the commit, so
// that a save refused for them is rolled back. The results are written on a
// thread of their own while the loans are read and settled: in WAL mode a
// second, read-only connection reads the loans; otherwise the one
// connection reads and writes, one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "standin/db/database_reader.h"
#include "standin/db/saved_runs.h"
#include "standin/db/sqlite.h"
#include "standin/settle/payroll.h"

namespace talvo::standin {

struct SaveSettings {
    std::string host_version;
    std::optional<std::string> label;  // one run_label_fault() finds none in
    // An input never asked for rolls the run back: nothing is saved.
    bool refuse_unused = false;
};

struct SavedRun {
    bool saved = false;  // false: refused for `warnings` (refuse_unused)
    std::int64_t run_id = 0;
    std::int64_t loans = 0;
    std::int64_t postings = 0;
    std::string period;  // the codes settled
    std::string payroll_type;
    // The latest run saved before for the same period and payroll type.
    std::optional<db::SavedRunSummary> earlier;
    std::vector<std::string> warnings;  // the inputs never asked for
};

// `connection` is open for writing on a checked payroll database; the run
// row names the module of `options`. Under an InterruptionGuard, SIGINT or
// SIGTERM stops the reading of loans and throws Interrupted ("interrupted:
// nothing saved") with the transaction rolled back; one that comes once the
// commit has begun is left for the caller to see (interruption_signal()):
// the run is saved.
SavedRun save_run(db::Connection& connection, const db::RunChoice& choice,
                  const PayrollOptions& options, const SaveSettings& settings);

}  // namespace talvo::standin
