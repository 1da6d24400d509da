#include "standin/settle/payroll.h"

#include <optional>
#include <utility>

#include "standin/output/progress.h"
#include "standin/run_file/run_file_stream.h"
#include "standin/settle/unused_inputs.h"

namespace talvo::standin {
namespace {

// Tells the sink of each loan as the settlement takes it.
class LoansTold final : public LoanSource {
public:
    LoansTold(LoanSource& loans, PayrollSink& sink) : loans_(loans), sink_(sink) {}
    bool next(Loan& loan) override {
        if (!loans_.next(loan)) return false;
        sink_.loan(loan);
        return true;
    }

private:
    LoanSource& loans_;
    PayrollSink& sink_;
};

// Every balance of a run file, for the warnings.
EachBalance each_balance(const BalanceTable& balances) {
    return [&balances](const BalanceVisitor& visit) {
        for (std::size_t i = 0; i < balances.size(); ++i) {
            const Balance balance = balances.at(i);
            visit(balance.loan, balance.concept_code);
        }
    };
}

// The progress line of a run file's reading: its bytes, which the loans fill
// evenly, since the loans are not counted before they are read.
class ReadingWatch {
public:
    explicit ReadingWatch(bool shown)
        : watch_{"run file", "MB",
                 [this](std::int64_t& done, std::int64_t& total, unsigned& round) {
                     done = static_cast<std::int64_t>(progress_.bytes.load() >> 20);
                     total = static_cast<std::int64_t>(progress_.size.load() >> 20);
                     round = progress_.reading.load();
                 },
                 shown && Progress::terminal()} {}
    ReadProgress* progress() noexcept { return &progress_; }

private:
    ReadProgress progress_;  // before the watch that reads it
    ProgressWatch watch_;
};

}  // namespace

void settle_loans(const RunData& data, LoanSource& loans, const PayrollOptions& options,
                  PayrollSink& sink, AskedInputs& asked) {
    const talvo_procedure procedure = options.module.procedure();
    sink.start(data);
    LoansTold told{loans, sink};
    {
        const AskedInputsRecording recording{asked};
        settle_each(
            data, told, procedure, [&sink](CallResult&& call) { sink.add(std::move(call)); },
            options.service_log, options.threads);
    }
    sink.finish();
}

SettledPayroll settle_run_file(const std::string& path, const PayrollOptions& options,
                               PayrollSink& sink) {
    SettledPayroll settled;
    // Cleared before anything else is written, as the reading ends.
    ReadingWatch reading{options.progress};
    read_and_settle(
        path,
        [&](const RunData& data, LoanSource& loans, const BalanceTable& balances) {
            AskedInputs asked;
            settle_loans(data, loans, options, sink, asked);
            settled.warnings =
                unused_input_warnings(data, each_balance(balances), asked, balances.size());
            settled.data = data;
        },
        reading.progress());
    return settled;
}

}  // namespace talvo::standin
