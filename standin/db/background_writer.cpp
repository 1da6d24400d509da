/*
 * Passes batches from the calling thread to one writing thread through a bounded queue, first in,
 * first out. The mutex guards the queue, both end flags and the error; one condition variable
 * wakes either side, and each rechecks its own condition. A failed write ends the thread, and its
 * exception surfaces in hand_over() or finish().
 */
#include "standin/db/background_writer.h"

#include <utility>

namespace talvo::standin::db {

BackgroundWriter::BackgroundWriter(Write write)
    : write_(std::move(write)), thread_([this] { run(); }) {}

BackgroundWriter::~BackgroundWriter() {
    {
        const std::lock_guard lock{mutex_};
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void BackgroundWriter::hand_over(Batch&& batch) {
    std::unique_lock lock{mutex_};
    changed_.wait(lock, [&] { return waiting_.size() < kWaiting || error_; });
    if (error_) std::rethrow_exception(error_);
    waiting_.push_back(std::move(batch));
    lock.unlock();
    changed_.notify_all();
}

void BackgroundWriter::finish() {
    {
        const std::lock_guard lock{mutex_};
        closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Read without the lock, as the writing thread has ended by now.
    if (error_) std::rethrow_exception(error_);
}

void BackgroundWriter::run() noexcept {
    std::unique_lock lock{mutex_};
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || closing_ || !waiting_.empty(); });
        // After closing_ the waiting batches are still written; stopping_ drops them.
        if (stopping_ || waiting_.empty()) return;
        Batch batch = std::move(waiting_.front());
        waiting_.pop_front();
        // Unlocked while writing, so that hand_over() can queue more meanwhile.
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
    }
}

}  // namespace talvo::standin::db
