// Jobs done on a few threads and handed back in the order they were given.
//
// The giving thread fills a job, submits it and takes the jobs back, oldest
// first, once they are done; at most `in_flight` jobs are out at a time, so
// memory stays bounded whatever the number given. The threads start once a
// second job is given before the first is taken back: a job given alone, or
// any job when there are no threads (or none could be started), is done when
// it is taken back, on the giving thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace talvo::standin {

template <typename Job>
class OrderedWork {
public:
    using Work = std::function<void(Job&)>;

    OrderedWork(unsigned threads, std::size_t in_flight, Work work)
        : threads_wanted_(threads),
          in_flight_(in_flight < 1 ? 1 : in_flight),
          work_(std::move(work)) {}
    ~OrderedWork() { stop(); }
    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    // A job to fill: one taken back before, or a new one.
    Job& fresh() {
        if (!spare_.empty()) {
            filling_ = std::move(spare_.back());
            spare_.pop_back();
        } else {
            filling_ = std::make_unique<Slot>();
        }
        return filling_->job;
    }

    // Whether another job may be submitted without taking one back first.
    bool has_room() const noexcept { return given_.size() < in_flight_; }

    // Hands over the job fresh() gave; has_room() must be true.
    void submit() {
        Slot* slot = filling_.get();
        given_.push_back(std::move(filling_));
        if (threads_.empty()) {
            if (threads_wanted_ > 0 && given_.size() > 1) start();
            return;
        }
        {
            const std::lock_guard lock{mutex_};
            pending_.push_back(slot);
        }
        work_given_.notify_one();
    }

    bool any_given() const noexcept { return !given_.empty(); }
    // Whether the oldest job given is done (and taking it back will not wait).
    bool oldest_done() {
        if (given_.empty()) return false;
        if (threads_.empty()) return threads_wanted_ == 0;
        const std::lock_guard lock{mutex_};
        return given_.front()->done;
    }

    // The oldest job given, once done; an exception of its work is thrown here.
    Job& oldest() {
        Slot& slot = *given_.front();
        if (threads_.empty()) {
            if (!slot.done) run(slot);
        } else {
            std::unique_lock lock{mutex_};
            work_done_.wait(lock, [&] { return slot.done; });
        }
        if (slot.failure) std::rethrow_exception(std::exchange(slot.failure, nullptr));
        return slot.job;
    }
    // Gives the oldest job back, to be filled again.
    void release() {
        std::unique_ptr<Slot> slot = std::move(given_.front());
        given_.pop_front();
        slot->done = false;
        spare_.push_back(std::move(slot));
    }

private:
    struct Slot {
        Job job;
        bool done = false;  // under the mutex when threads work
        std::exception_ptr failure;
    };

    void run(Slot& slot) noexcept {
        try {
            work_(slot.job);
        } catch (...) {
            slot.failure = std::current_exception();
        }
        slot.done = true;
    }

    // Starts the threads and hands them every job given. Threads that cannot
    // be started leave their jobs to the others, or to the giving thread when
    // none could be.
    void start() {
        const unsigned wanted = threads_wanted_;
        threads_wanted_ = 0;  // started once
        for (unsigned i = 0; i < wanted; ++i) {
            try {
                threads_.emplace_back([this] { serve(); });
            } catch (const std::system_error&) {
                break;
            }
        }
        if (threads_.empty()) return;
        {
            const std::lock_guard lock{mutex_};
            for (const std::unique_ptr<Slot>& slot : given_) {
                if (!slot->done) pending_.push_back(slot.get());
            }
        }
        work_given_.notify_all();
    }

    void serve() {
        std::unique_lock lock{mutex_};
        for (;;) {
            work_given_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
            if (pending_.empty()) return;
            Slot* slot = pending_.front();
            pending_.pop_front();
            lock.unlock();
            try {
                work_(slot->job);
            } catch (...) {
                slot->failure = std::current_exception();
            }
            lock.lock();
            slot->done = true;
            work_done_.notify_all();
        }
    }

    void stop() noexcept {
        {
            const std::lock_guard lock{mutex_};
            stopping_ = true;
            pending_.clear();
        }
        work_given_.notify_all();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
    }

    unsigned threads_wanted_;  // until they are started
    const std::size_t in_flight_;
    Work work_;
    std::unique_ptr<Slot> filling_;
    std::deque<std::unique_ptr<Slot>> given_;  // in the order submitted
    std::vector<std::unique_ptr<Slot>> spare_;

    std::mutex mutex_;
    std::condition_variable work_given_;
    std::condition_variable work_done_;
    std::deque<Slot*> pending_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace talvo::standin
