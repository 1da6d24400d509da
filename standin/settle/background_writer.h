// Writes batches of results on a thread of its own while the run goes on:
// writing a call's rows (or laying out its report lines) takes about as long
// as reading its loan and calling the module together, so the two halves of
// a run can overlap. At most a fixed number of batches wait, so memory stays
// the same however many loans a run has; the batches written are handed back
// to be filled again, so that their calls' storage is taken again rather than
// allocated on one thread and freed on the other for every loan.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "standin/run_data.h"

namespace talvo::standin {

class BackgroundWriter {
public:
    using Batch = std::vector<CallResult>;
    using Write = std::function<void(const Batch& batch)>;

    // Batches waiting to be written before hand_over() waits in its turn:
    // enough that neither side stalls while the other is woken on a busy
    // machine (with 4, each waited for the other a fifth of a save), and
    // small beside the rest (a batch of 256 calls is about 64 KB).
    static constexpr std::size_t kWaiting = 32;

    // `waiting`: the batches that may wait (kWaiting unless a lighter writer
    // keeps up with fewer).
    explicit BackgroundWriter(Write write, std::size_t waiting = kWaiting);
    // Stops at once: batches not yet written are dropped (the caller's
    // transaction is rolled back).
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Queues `batch` and gives back a batch written before, its calls as
    // they were (their storage to be taken again), or an empty one. Throws
    // what `write` threw, once it has failed.
    Batch hand_over(Batch&& batch);
    // Returns once every batch is written; throws what `write` threw.
    void finish();
    // The batches written so far (those that can be given back among them).
    std::size_t written() const;

private:
    void run() noexcept;

    Write write_;
    const std::size_t most_waiting_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> waiting_;
    std::vector<Batch> written_;  // for hand_over to give back
    std::size_t written_count_ = 0;
    bool closing_ = false;   // no more batches: write those waiting, then end
    bool stopping_ = false;  // end now
    std::exception_ptr error_;
    std::thread thread_;  // last, so that it starts with everything above in place
};

// Gathers the calls a settlement delivers into batches of `size` for
// `writer`. Each call is swapped with one of a batch written before, so the
// settlement's next call fills storage that has grown already.
class CallBatcher {
public:
    CallBatcher(BackgroundWriter& writer, std::size_t size) : writer_(writer), size_(size) {}

    // Takes `call`, leaving it the storage of a call written before.
    void add(CallResult& call);
    // Hands the last calls over and waits until all are written (finish()).
    void finish();

private:
    BackgroundWriter& writer_;
    const std::size_t size_;
    BackgroundWriter::Batch batch_;
    std::size_t used_ = 0;  // calls of batch_ filled; any after them were written before
};

}  // namespace talvo::standin
