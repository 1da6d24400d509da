// `talvo run --save`: settles a database run and stores its results as a
// new run, all in one write transaction taken before anything is read, so a
// locked database fails first and a failed or killed run leaves nothing.
// The results are written on a thread of their own while the loans are read
// and settled: in WAL mode a second, read-only connection reads the loans;
// otherwise the one connection reads and writes, one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "standin/db/database_reader.h"
#include "standin/db/saved_runs.h"
#include "standin/db/sqlite.h"
#include "talvo/talvo.h"

namespace talvo::standin::db {

struct SaveSettings {
    talvo_procedure procedure = nullptr;
    std::string module;  // its path, for the run row
    std::string host_version;
    std::optional<std::string> label;  // one run_label_fault() finds none in
};

struct SavedRun {
    std::int64_t run_id = 0;
    std::int64_t loans = 0;
    std::int64_t postings = 0;
    std::string period;  // the codes settled
    std::string payroll_type;
    // The latest run saved before for the same period and payroll type.
    std::optional<SavedRunSummary> earlier;
};

// `connection` is open for writing on a checked payroll database. Under an
// InterruptionGuard, SIGINT or SIGTERM stops the reading of loans and
// throws Interrupted ("interrupted: nothing saved") with the transaction
// rolled back; one that comes once the commit has begun is left for the
// caller to see (interruption_signal()): the run is saved.
SavedRun save_run(Connection& connection, const RunChoice& choice, const SaveSettings& settings);

}  // namespace talvo::standin::db
