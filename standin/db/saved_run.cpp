#include "standin/db/saved_run.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "standin/db/interruption.h"
#include "standin/db/results_writer.h"
#include "standin/output/progress.h"
#include "standin/settle/background_writer.h"
#include "standin/settle/settlement.h"

namespace talvo::standin::db {
namespace {

constexpr std::size_t kBatch = 256;
constexpr const char* kNothingSaved = "nothing saved";

// Hands out the loans and keeps the loans.position of each until its result
// is written; results come in the order the loans were read. When reading
// and writing share one connection, which has no lock of its own, both take
// `shared_turn` for their use of it: a lock per loan and per batch, where
// SQLite's would be taken a dozen times a loan.
class LoanPositions final : public LoanSource {
public:
    LoanPositions(DatabaseLoanSource& loans, std::mutex* shared_turn)
        : loans_(loans), shared_turn_(shared_turn) {}

    bool next(Loan& loan) override {
        check_interruption(kNothingSaved);
        std::unique_lock turn = take_turn();
        if (!loans_.next(loan)) return false;
        const std::lock_guard lock{mutex_};
        unwritten_.push_back({loan.index, loans_.last_position()});
        return true;
    }

    // loans.position of the loan of `call`, the oldest not yet written.
    std::int64_t written(const CallResult& call) {
        const std::lock_guard lock{mutex_};
        if (unwritten_.empty() || unwritten_.front().index != call.index) {
            throw std::logic_error{"a result came out of the order of the loans"};
        }
        const std::int64_t position = unwritten_.front().position;
        unwritten_.pop_front();
        return position;
    }

    std::unique_lock<std::mutex> take_turn() {
        return shared_turn_ != nullptr ? std::unique_lock{*shared_turn_}
                                       : std::unique_lock<std::mutex>{};
    }

private:
    struct Read {
        std::size_t index;
        std::int64_t position;
    };

    DatabaseLoanSource& loans_;
    std::mutex* const shared_turn_;
    std::mutex mutex_;
    std::deque<Read> unwritten_;  // as many as the loans in flight and batched
};

bool in_wal_mode(Connection& connection) {
    Statement mode = connection.prepare("PRAGMA journal_mode");
    return mode.step() && mode.text(0) == "wal";
}

}  // namespace

SavedRun save_run(Connection& connection, const RunChoice& choice, const SaveSettings& settings) {
    // A committed run survives a power cut: the commit waits for the log (or
    // the journal) to reach the disk, whatever this build of SQLite's default.
    // It costs one sync at the commit, a hundredth of a large save; NORMAL
    // would save that sync and could lose the last run saved.
    connection.exec("PRAGMA synchronous = FULL");
    Transaction transaction{connection, kNothingSaved};
    // In WAL mode the loans are read on a second connection while this one
    // writes. Opened after the write transaction began, it sees the database
    // as the transaction found it, and the transaction writes no table it
    // reads. Without WAL a reader would keep this connection from writing.
    std::optional<Connection> reading;
    std::optional<ReadTransaction> snapshot;
    const bool reading_in_wal = in_wal_mode(connection);
    if (reading_in_wal) {
        reading.emplace(connection.file(), Connection::Mode::ReadOnly, kDefaultLockWaitMs,
                        connection.path());
        snapshot.emplace(*reading);
    }
    Connection& reader = reading ? *reading : connection;
    std::mutex shared_turn;

    const DatabaseRun run = read_database_run(reader, choice);
    std::optional<DatabaseLoanSource> source{std::in_place, reader, run.data};
    LoanPositions loans{*source, reading ? nullptr : &shared_turn};
    std::optional<SavedRunSummary> earlier =
        latest_run_of(connection, run.period, run.payroll_type);
    ResultsWriter writer{
        connection,
        {run.period, run.payroll_type, settings.module, module_fingerprint(settings.module),
         settings.host_version, settings.label}};
    Progress progress{"loans", run.loan_count};
    {
        BackgroundWriter writing{[&](const BackgroundWriter::Batch& batch) {
            const std::unique_lock turn = loans.take_turn();
            for (const CallResult& call : batch) writer.add(call, loans.written(call));
        }};
        CallBatcher batches{writing, kBatch};
        settle_each(
            run.data, loans, settings.procedure,
            [&](CallResult&& call) {
                batches.add(call);
                progress.step();
            },
            ServiceLog::Dropped);
        batches.finish();
    }
    progress.finishing();
    // The reader ends before the commit, so that the commit's checkpoint
    // can take in every page.
    source.reset();
    snapshot.reset();
    reading.reset();
    writer.finish();
    // Past this point a signal waits for the commit: stopping now could no
    // longer promise that nothing was saved.
    hold_interruption();
    check_interruption(kNothingSaved);
    transaction.commit();
    if (reading_in_wal) {
        // The log into the file now, under the progress line, rather than
        // unseen when the connection closes. The run is saved already: a
        // checkpoint that cannot finish is SQLite's to finish later.
        try {
            connection.exec("PRAGMA wal_checkpoint(PASSIVE)");
        } catch (const DatabaseError&) {
        } catch (const BadDatabase&) {
        }
    }
    return {writer.run_id(), run.loan_count,   writer.postings(),
            run.period,      run.payroll_type, std::move(earlier)};
}

}  // namespace talvo::standin::db
