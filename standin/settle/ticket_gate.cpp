#include "standin/settle/ticket_gate.h"

#include <thread>

namespace talvo::standin {
namespace {

// A heralded waiter spins this many times at most, yielding its core to
// whoever needs it, before it sleeps again until admitted; enough to bridge
// the last calls of a turn.
constexpr int kSpins = 512;

}  // namespace

TicketGate::TicketGate(unsigned threads)
    : slot_count_(threads > 0 ? threads : 1), slots_(std::make_unique<Slot[]>(slot_count_)) {}

void TicketGate::wait_for(std::size_t ticket) noexcept {
    if (is_next(ticket)) return;
    Slot& mine = slot(ticket);
    {
        std::unique_lock lock{mine.mutex};
        mine.admitted.wait(lock, [&] { return is_next(ticket) || mine.heralded == ticket; });
        if (is_next(ticket)) return;
        mine.heralded = kNone;
    }
    for (int i = 0; i < kSpins; ++i) {
        if (is_next(ticket)) return;
        std::this_thread::yield();
    }
    std::unique_lock lock{mine.mutex};
    mine.admitted.wait(lock, [&] { return is_next(ticket); });
}

void TicketGate::herald(std::size_t ticket) noexcept {
    Slot& theirs = slot(ticket);
    {
        const std::lock_guard lock{theirs.mutex};
        theirs.heralded = ticket;
    }
    theirs.admitted.notify_all();
}

void TicketGate::admit(std::size_t ticket) noexcept {
    Slot& theirs = slot(ticket);
    {
        // Under the waiter's lock, so that it cannot miss the change between
        // its test and its sleep.
        const std::lock_guard lock{theirs.mutex};
        next_.store(ticket, std::memory_order_release);
    }
    theirs.admitted.notify_all();
}

}  // namespace talvo::standin
