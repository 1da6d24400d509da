// A payroll settled from end to end: the run read once, the module loaded
// once (at the first loan, so that a run that cannot be used is the one error
// told), every loan settled in order, each result handed to the caller's sink,
// and the inputs the module never asked for named once it is done.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "standin/run_data.h"
#include "standin/settle/module_loader.h"
#include "standin/settle/service_answers.h"
#include "standin/settle/settlement.h"

namespace talvo::standin {

// Where a settlement's results go. `start` is told the run before its first
// loan, `loan` each loan as it is taken (before its call), `add` each call in
// loan order, `finish` once every call has been added.
class PayrollSink {
public:
    virtual ~PayrollSink() = default;
    virtual void start(const RunData& /*data*/) {}
    virtual void loan(const Loan& /*loan*/) {}
    virtual void add(CallResult&& call) = 0;
    virtual void finish() {}
};

struct PayrollOptions {
    ModuleOnDemand& module;
    ServiceLog service_log = ServiceLog::Dropped;
    unsigned threads = 1;
    bool progress = false;  // a progress line on a terminal: a run file's bytes, a database's loans
};

struct SettledPayroll {
    std::optional<RunData> data;        // none when the run held nothing to settle
    std::vector<std::string> warnings;  // the inputs never asked for (unused_inputs.h)
    std::string period;                 // a database's codes chosen
    std::string payroll_type;
};

// Settles the run file at `path` ("-": standard input). Throws RunFileError
// when the file cannot be used, ModuleError, SettlementError, or what the sink
// throws.
SettledPayroll settle_run_file(const std::string& path, const PayrollOptions& options,
                               PayrollSink& sink);

// Settles the run `data` hands out through `loans` into `sink`, recording in
// `asked` what the module asked for. What settle_run_file and a database's
// settlement share.
void settle_loans(const RunData& data, LoanSource& loans, const PayrollOptions& options,
                  PayrollSink& sink, AskedInputs& asked);

}  // namespace talvo::standin
