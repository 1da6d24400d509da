#include "standin/settle/ticket_gate.h"

#include <thread>

namespace talvo::standin {
namespace {

// A call of the module takes microseconds: a ticket that is due soon is
// waited for by spinning a little before sleeping, which saves a wake-up.
constexpr int kSpins = 256;

}  // namespace

TicketGate::TicketGate(unsigned threads)
    : slot_count_(threads > 0 ? threads : 1), slots_(std::make_unique<Slot[]>(slot_count_)) {}

void TicketGate::wait_for(std::size_t ticket) noexcept {
    for (int i = 0; i < kSpins; ++i) {
        if (next_.load(std::memory_order_acquire) == ticket) return;
        std::this_thread::yield();
    }
    Slot& mine = slot(ticket);
    std::unique_lock lock{mine.mutex};
    mine.admitted.wait(lock, [&] { return next_.load(std::memory_order_acquire) == ticket; });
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
