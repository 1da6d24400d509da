// Writes batches of results on a thread of its own while the run goes on:
// writing a call's rows (or laying out its report lines) takes about as long
// as reading its loan and calling the module together, so the two halves of
// a run can overlap. At most a fixed number of batches wait, so memory stays
// the same however many loans a run has; the batches written are handed back
// to be filled again, so that their calls' storage is taken again rather than
// allocated on one thread and freed on the other for every loan.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "standin/run_data.h"

namespace talvo::standin {

template <typename BatchType>
class BatchWriter {
public:
    using Batch = BatchType;
    using Write = std::function<void(const Batch& batch)>;

    // Batches waiting to be written before hand_over() waits in its turn:
    // enough that neither side stalls while the other is woken on a busy
    // machine (with 4, each waited for the other a fifth of a save), and
    // small beside the rest (a batch of 256 calls is about 64 KB).
    static constexpr std::size_t kWaiting = 32;

    // `waiting`: the batches that may wait (kWaiting unless a lighter writer
    // keeps up with fewer).
    explicit BatchWriter(Write write, std::size_t waiting = kWaiting)
        : write_(std::move(write)),
          most_waiting_(std::max<std::size_t>(waiting, 1)),
          thread_([this] { run(); }) {}
    // Stops at once: batches not yet written are dropped (the caller's
    // transaction is rolled back).
    ~BatchWriter() {
        {
            const std::lock_guard lock{mutex_};
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    BatchWriter(const BatchWriter&) = delete;
    BatchWriter& operator=(const BatchWriter&) = delete;

    // Queues `batch` and gives back a batch written before, its items as
    // they were (their storage to be taken again), or an empty one. Throws
    // what `write` threw, once it has failed.
    Batch hand_over(Batch&& batch) {
        std::unique_lock lock{mutex_};
        changed_.wait(lock, [&] { return waiting_.size() < most_waiting_ || error_; });
        if (error_) std::rethrow_exception(error_);
        waiting_.push_back(std::move(batch));
        Batch again;
        if (!written_.empty()) {
            again = std::move(written_.back());
            written_.pop_back();
        }
        lock.unlock();
        changed_.notify_all();
        return again;
    }
    // Returns once every batch is written; throws what `write` threw.
    void finish() {
        {
            const std::lock_guard lock{mutex_};
            closing_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (error_) std::rethrow_exception(error_);
    }
    // The batches written so far (those that can be given back among them).
    std::size_t written() const {
        const std::lock_guard lock{mutex_};
        return written_count_;
    }

private:
    void run() noexcept {
        std::unique_lock lock{mutex_};
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || closing_ || !waiting_.empty(); });
            if (stopping_ || waiting_.empty()) return;
            Batch batch = std::move(waiting_.front());
            waiting_.pop_front();
            lock.unlock();
            changed_.notify_all();
            try {
                write_(batch);
            } catch (...) {
                lock.lock();
                error_ = std::current_exception();
                lock.unlock();
                changed_.notify_all();
                return;
            }
            lock.lock();
            ++written_count_;
            if (written_.size() < most_waiting_) written_.push_back(std::move(batch));
        }
    }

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

using BackgroundWriter = BatchWriter<std::vector<CallResult>>;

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
