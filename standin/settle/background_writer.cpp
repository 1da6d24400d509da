/*
 * Passes filled batches through a bounded queue to a writer thread and takes written ones back for
 * refilling. One mutex guards what the two threads share, and one condition variable wakes both
 * sides. finish() lets the queue drain and must come before destruction if all batches are to be
 * written.
 */
#include "standin/settle/background_writer.h"

#include <algorithm>
#include <utility>

namespace talvo::standin {

// Room for at least one batch, since with 0 hand_over() would wait until an error came.
BackgroundWriter::BackgroundWriter(Write write, std::size_t waiting)
    : write_(std::move(write)),
      most_waiting_(std::max<std::size_t>(waiting, 1)),
      thread_([this] { run(); }) {}

BackgroundWriter::~BackgroundWriter() {
    {
        const std::lock_guard lock{mutex_};
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

BackgroundWriter::Batch BackgroundWriter::hand_over(Batch&& batch) {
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

void BackgroundWriter::finish() {
    {
        const std::lock_guard lock{mutex_};
        closing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Read without the lock: the thread that sets it has been joined.
    if (error_) std::rethrow_exception(error_);
}

void BackgroundWriter::run() noexcept {
    std::unique_lock lock{mutex_};
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || closing_ || !waiting_.empty(); });
        // Closing ends the thread only once the queue is empty; stopping ends it with batches
        // still waiting.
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

std::size_t BackgroundWriter::written() const {
    const std::lock_guard lock{mutex_};
    return written_count_;
}

void CallBatcher::add(CallResult& call) {
    if (used_ < batch_.size()) {
        swap(batch_[used_], call);
    } else {
        batch_.push_back(std::move(call));
    }
    if (++used_ == size_) {
        batch_ = writer_.hand_over(std::move(batch_));
        used_ = 0;
    }
}

void CallBatcher::finish() {
    // A batch given back may hold old calls after the filled ones: with 256 in it and 10 filled,
    // the other 246 would be written a second time.
    batch_.resize(used_);
    if (!batch_.empty()) static_cast<void>(writer_.hand_over(std::move(batch_)));
    batch_.clear();
    used_ = 0;
    writer_.finish();
}

}  // namespace talvo::standin
