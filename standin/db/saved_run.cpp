#include "standin/db/saved_run.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "standin/db/progress_bar.h"
#include "standin/db/results_writer.h"
#include "standin/settlement.h"

namespace talvo::standin::db {
namespace {

constexpr std::size_t kBatch = 256;

// Makes the reading of loans and the writing of results take turns on the
// one connection, which has no lock of its own: a lock per loan and per
// batch, where SQLite's would be taken a dozen times a loan. Keeps the
// loans.position of each loan read until its result is written; results
// come in the order the loans were read.
class TakingTurns final : public LoanSource {
public:
    TakingTurns(DatabaseLoanSource& loans, std::mutex& turn) : loans_(loans), turn_(turn) {}

    bool next(Loan& loan) override {
        const std::lock_guard lock{turn_};
        if (!loans_.next(loan)) return false;
        unwritten_.push_back({loan.index, loans_.last_position()});
        return true;
    }

    // loans.position of the loan of `call`, the oldest not yet written; asked
    // holding the turn.
    std::int64_t written(const CallResult& call) {
        if (unwritten_.empty() || unwritten_.front().index != call.index) {
            throw std::logic_error{"a result came out of the order of the loans"};
        }
        const std::int64_t position = unwritten_.front().position;
        unwritten_.pop_front();
        return position;
    }

private:
    struct Read {
        std::size_t index;
        std::int64_t position;
    };

    DatabaseLoanSource& loans_;
    std::mutex& turn_;
    std::deque<Read> unwritten_;  // as many as the loans in flight and batched
};

}  // namespace

SavedRun save_run(Connection& connection, const RunChoice& choice, const SaveSettings& settings) {
    Transaction transaction{connection};
    const DatabaseRun run = read_database_run(connection, choice);
    DatabaseLoanSource source{connection, run.data};
    std::mutex turn;
    TakingTurns loans{source, turn};
    const auto threads = static_cast<unsigned>(
        std::min<std::int64_t>(settings.threads, std::max<std::int64_t>(run.loan_count, 1)));
    ResultsWriter writer{connection,
                         {run.period, run.payroll_type, settings.module,
                          module_fingerprint(settings.module), settings.host_version, threads}};
    // The results are written a batch at a time: writing one call takes
    // longer than settling it, and a thread per call would wait its turn.
    std::vector<CallResult> batch;
    batch.reserve(kBatch);
    const auto write_batch = [&] {
        const std::lock_guard lock{turn};
        for (const CallResult& call : batch) writer.add(call, loans.written(call));
        batch.clear();
    };
    {
        ProgressBar progress{run.loan_count};
        settle_each(
            run.data, loans, settings.procedure, threads,
            [&](CallResult&& call) {
                batch.push_back(std::move(call));
                if (batch.size() == kBatch) write_batch();
                progress.step();
            },
            ServiceLog::Dropped);
    }
    write_batch();
    writer.finish();
    transaction.commit();
    return {writer.run_id(), run.loan_count, writer.postings()};
}

}  // namespace talvo::standin::db
