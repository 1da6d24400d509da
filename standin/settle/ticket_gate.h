// The gate that admits one call of the module at a time, in loan order.
//
// A posting writes the one shared entry buffer $GLO:TAB_N and then appends it
// with RT$APPEND, and the module takes no lock for the two: the host must not
// let two calls post at the same time. The stand-in host runs every call of
// the module through this gate. A worker takes the next loans together with
// their ticket, prepares them in parallel with the others, waits here for its
// ticket, calls the module for each, and admits the next ticket; it hands the
// results on in parallel again. So the queue holds the entries in loan order
// whatever the number of threads, and every output is the same for every
// thread count.
//
// A waiter sleeps: with many threads, only the one due next is awake. Waking
// a sleeper takes longer than a call, so the holder heralds the next ticket a
// few calls before the end of its turn; its holder wakes then and spins, and
// takes the gate as soon as it is free.
//
// Kept in one class so that the exclusion can be narrowed later (to the
// postings alone) without touching the settlement.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>

namespace talvo::standin {

class TicketGate {
public:
    // For up to `threads` threads, each holding at most one ticket at a time.
    explicit TicketGate(unsigned threads);

    // Waits until every lower ticket has passed, runs `call`, and admits
    // `ticket + 1`. Tickets are 0, 1, 2, ... and each must pass exactly once,
    // or every higher ticket waits for ever; `call` must not throw.
    template <typename Call>
    void pass(std::size_t ticket, Call&& call) noexcept {
        wait_for(ticket);
        call();
        admit(ticket + 1);
    }

    // Tells the holder of `ticket`, called by the holder of `ticket - 1`
    // inside its pass, that it is admitted soon: it wakes now and spins, if
    // it waits already, or spins when it comes.
    void herald(std::size_t ticket) noexcept;

private:
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

    // The tickets being waited for are consecutive and no more than the
    // threads, so each slot has one waiter at most: admitting or heralding a
    // ticket wakes exactly the thread that holds it.
    struct alignas(64) Slot {
        std::mutex mutex;
        std::condition_variable admitted;
        std::size_t heralded = kNone;  // guarded by mutex
    };

    void wait_for(std::size_t ticket) noexcept;
    void admit(std::size_t ticket) noexcept;
    bool is_next(std::size_t ticket) const noexcept {
        return next_.load(std::memory_order_acquire) == ticket;
    }
    Slot& slot(std::size_t ticket) noexcept { return slots_[ticket % slot_count_]; }

    std::atomic<std::size_t> next_{0};
    std::size_t slot_count_;
    std::unique_ptr<Slot[]> slots_;
};

}  // namespace talvo::standin
