// A payroll database's run settled from end to end, as payroll.h settles a
// run file: read in one snapshot, the loans one at a time.
#pragma once

#include <string>
#include <vector>

#include "standin/db/database_reader.h"
#include "standin/db/sqlite.h"
#include "standin/settle/payroll.h"

namespace talvo::standin {

// Settles the run `choice` picks of the database at `path`, opened read
// only. Throws db::BadDatabase, ModuleError, SettlementError, or what the
// sink throws.
SettledPayroll settle_database_run(const std::string& path, const db::RunChoice& choice,
                                   const PayrollOptions& options, PayrollSink& sink);

// The inputs of the run `data` of `connection` that `asked` never holds:
// every balance of the database counts, also those of no loan.
std::vector<std::string> database_input_warnings(db::Connection& connection, const RunData& data,
                                                 const AskedInputs& asked);

}  // namespace talvo::standin
