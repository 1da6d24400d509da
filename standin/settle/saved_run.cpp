#include "standin/settle/saved_run.h"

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
#include "standin/settle/payroll_database.h"

namespace talvo::standin {
namespace {

using db::Connection;

constexpr std::size_t kBatch = 256;
constexpr const char* kNothingSaved = "nothing saved";

// Hands out the loans and keeps the loans.position of each until its result
// is written; results come in the order the loans were read. When reading
// and writing share one connection, which has no lock of its own, both take
// `shared_turn` for their use of it: a lock per loan and per batch, where
// SQLite's would be taken a dozen times a loan.
class LoanPositions final : public LoanSource {
public:
    LoanPositions(db::DatabaseLoanSource& loans, std::mutex* shared_turn)
        : loans_(loans), shared_turn_(shared_turn) {}

    bool next(Loan& loan) override {
        db::check_interruption(kNothingSaved);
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

    db::DatabaseLoanSource& loans_;
    std::mutex* const shared_turn_;
    std::mutex mutex_;
    std::deque<Read> unwritten_;  // as many as the loans in flight and batched
};

// Each call's rows, handed in batches to a thread of their own that writes
// them while the next loans are settled.
class RowsSaved final : public PayrollSink {
public:
    RowsSaved(db::ResultsWriter& writer, LoanPositions& loans)
        : writing_{[&writer, &loans](const BackgroundWriter::Batch& batch) {
              const std::unique_lock turn = loans.take_turn();
              for (const CallResult& call : batch) writer.add(call, loans.written(call));
          }} {}
    void add(CallResult&& call) override { batches_.add(call); }
    void finish() override { batches_.finish(); }

private:
    BackgroundWriter writing_;
    CallBatcher batches_{writing_, kBatch};
};

bool in_wal_mode(Connection& connection) {
    db::Statement mode = connection.prepare("PRAGMA journal_mode");
    return mode.step() && mode.text(0) == "wal";
}

}  // namespace

SavedRun save_run(Connection& connection, const db::RunChoice& choice,
                  const PayrollOptions& options, const SaveSettings& settings) {
    // A committed run survives a power cut: the commit waits for the log (or
    // the journal) to reach the disk, whatever this build of SQLite's default.
    // It costs one sync at the commit, a hundredth of a large save; NORMAL
    // would save that sync and could lose the last run saved.
    connection.exec("PRAGMA synchronous = FULL");
    db::Transaction transaction{connection, kNothingSaved};
    // In WAL mode the loans are read on a second connection while this one
    // writes. Opened after the write transaction began, it sees the database
    // as the transaction found it, and the transaction writes no table it
    // reads. Without WAL a reader would keep this connection from writing.
    std::optional<Connection> reading;
    std::optional<db::ReadTransaction> snapshot;
    const bool reading_in_wal = in_wal_mode(connection);
    if (reading_in_wal) {
        reading.emplace(connection.file(), Connection::Mode::ReadOnly, db::kDefaultLockWaitMs,
                        connection.path());
        snapshot.emplace(*reading);
    }
    Connection& reader = reading ? *reading : connection;
    std::mutex shared_turn;

    const db::DatabaseRun run = db::read_database_run(reader, choice);
    std::optional<db::DatabaseLoanSource> source{std::in_place, reader, run.data};
    LoanPositions loans{*source, reading ? nullptr : &shared_turn};
    SavedRun saved;
    saved.earlier = db::latest_run_of(connection, run.period, run.payroll_type);
    const std::string& module = options.module.module().path();
    db::ResultsWriter writer{connection,
                             {run.period, run.payroll_type, module, db::module_fingerprint(module),
                              settings.host_version, settings.label}};
    Progress progress = loans_progress(options, run.loan_count);
    {
        RowsSaved rows{writer, loans};
        saved.warnings = settle_database_loans(reader, run.data, loans, options, rows, progress);
    }
    // Refused: the transaction rolls back as it goes.
    if (settings.refuse_unused && !saved.warnings.empty()) return saved;
    // The reader ends before the commit, so that the commit's checkpoint
    // can take in every page.
    source.reset();
    snapshot.reset();
    reading.reset();
    writer.finish();
    // Past this point a signal waits for the commit: stopping now could no
    // longer promise that nothing was saved.
    db::hold_interruption();
    db::check_interruption(kNothingSaved);
    transaction.commit();
    if (reading_in_wal) {
        // The log into the file now, under the progress line, rather than
        // unseen when the connection closes. The run is saved already: a
        // checkpoint that cannot finish is SQLite's to finish later.
        try {
            connection.exec("PRAGMA wal_checkpoint(PASSIVE)");
        } catch (const db::DatabaseError&) {
        } catch (const db::BadDatabase&) {
        }
    }
    saved.saved = true;
    saved.run_id = writer.run_id();
    saved.loans = run.loan_count;
    saved.postings = writer.postings();
    saved.period = run.period;
    saved.payroll_type = run.payroll_type;
    return saved;
}

}  // namespace talvo::standin
