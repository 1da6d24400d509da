// Writes batches of results on a thread of its own while the run goes on:
// writing a call's rows takes about as long as reading its loan and calling
// the module together, so the two halves of a save can overlap. At most a
// fixed number of batches wait, so memory stays the same however many loans a
// run has.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "standin/run_data.h"

namespace talvo::standin::db {

class BackgroundWriter {
public:
    using Batch = std::vector<CallResult>;
    using Write = std::function<void(const Batch& batch)>;

    // Batches waiting to be written before hand_over() waits in its turn:
    // enough that neither side stalls while the other is woken on a busy
    // machine (with 4, each waited for the other a fifth of a save), and
    // small beside the rest (a batch of 256 calls is about 64 KB).
    static constexpr std::size_t kWaiting = 32;

    explicit BackgroundWriter(Write write);
    // Stops at once: batches not yet written are dropped (the caller's
    // transaction is rolled back).
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Queues `batch`. Throws what `write` threw, once it has failed.
    void hand_over(Batch&& batch);
    // Returns once every batch is written; throws what `write` threw.
    void finish();

private:
    void run() noexcept;

    Write write_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Batch> waiting_;
    bool closing_ = false;   // no more batches: write those waiting, then end
    bool stopping_ = false;  // end now
    std::exception_ptr error_;
    std::thread thread_;  // last, so that it starts with everything above in place
};

}  // namespace talvo::standin::db
