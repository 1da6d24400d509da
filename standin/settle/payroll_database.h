// A payroll database's run settled from end to end, as payroll.h settles a
// run file: read in one snapshot, the loans one at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "standin/db/database_reader.h"
#include "standin/db/sqlite.h"
#include "standin/output/progress.h"
#include "standin/settle/payroll.h"

namespace talvo::standin {

// Settles the run `choice` picks of the database at `path`, opened read
// only. Throws db::BadDatabase, ModuleError, SettlementError, or what the
// sink throws.
SettledPayroll settle_database_run(const std::string& path, const db::RunChoice& choice,
                                   const PayrollOptions& options, PayrollSink& sink);

// The progress line of a database run's `loans`, shown as `options` asks.
Progress loans_progress(const PayrollOptions& options, std::int64_t loans);

// Settles the run `data` of `connection` handed out through `loans` into
// `sink`, each call a step of `progress`, and returns the inputs never asked
// for, read from `connection` (in the same snapshot as the loans) once every
// call has been added. What settle_database_run and a saved run share.
std::vector<std::string> settle_database_loans(db::Connection& connection, const RunData& data,
                                               LoanSource& loans, const PayrollOptions& options,
                                               PayrollSink& sink, Progress& progress);

}  // namespace talvo::standin
