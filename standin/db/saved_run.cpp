#include "standin/db/saved_run.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "standin/db/progress_bar.h"
#include "standin/db/results_writer.h"
#include "standin/settlement.h"

namespace talvo::standin::db {
namespace {

constexpr std::size_t kBatch = 256;

// Makes next() and the sink take turns on the one connection: a lock per
// loan instead of SQLite's own per call, which threads would pass back and
// forth a dozen times a loan.
class TakingTurns final : public LoanSource {
public:
    TakingTurns(LoanSource& loans, std::mutex& turn) : loans_(loans), turn_(turn) {}
    bool next(Loan& loan) override {
        const std::lock_guard lock{turn_};
        return loans_.next(loan);
    }

private:
    LoanSource& loans_;
    std::mutex& turn_;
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
    std::vector<std::pair<CallResult, std::int64_t>> batch;  // call, loans.position
    batch.reserve(kBatch);
    const auto write_batch = [&] {
        const std::lock_guard lock{turn};
        for (const auto& [call, position] : batch) writer.add(call, position);
        batch.clear();
    };
    {
        ProgressBar progress{run.loan_count};
        settle_each(
            run.data, loans, settings.procedure, threads,
            [&](CallResult&& call) {
                const std::int64_t position = source.position_of(call.index);
                batch.emplace_back(std::move(call), position);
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
