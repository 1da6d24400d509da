// The gate that admits one call of the module at a time, in loan order.
//
// A posting writes the one shared entry buffer $GLO:TAB_N and then appends it
// with RT$APPEND, and the module takes no lock for the two: the host must not
// let two calls post at the same time. The stand-in host runs every call of
// the module through this gate, in ticket order, one ticket a loan: so the
// queue holds the entries in loan order whatever the number of threads, and
// every output is the same for every thread count. The settlement seats one
// thread at a time (settlement.h), so the gate is rarely waited at; it keeps
// the order whatever the seating.
//
// Kept in one class so that the exclusion can be narrowed later (to the
// postings alone) without touching the settlement.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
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

private:
    // The tickets being waited for are consecutive and no more than the
    // threads, so each slot has one waiter at most: admitting a ticket wakes
    // exactly the thread that holds it.
    struct alignas(64) Slot {
        std::mutex mutex;
        std::condition_variable admitted;
    };

    void wait_for(std::size_t ticket) noexcept;
    void admit(std::size_t ticket) noexcept;
    Slot& slot(std::size_t ticket) noexcept { return slots_[ticket % slot_count_]; }

    std::atomic<std::size_t> next_{0};
    std::size_t slot_count_;
    std::unique_ptr<Slot[]> slots_;
};

}  // namespace talvo::standin
