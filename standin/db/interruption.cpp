/*
 * Turns SIGINT and SIGTERM into a number that the work polls for, with a forced exit for a signal
 * that follows. The guard's constructor clears the shared state and installs on_signal(); the
 * handler notes the first signal in g_signal, and check_interruption() turns it into an exception
 * on the ordinary path. The state is global, so one guard may live at a time: a second would clear
 * it and save on_signal() itself as the previous action.
 */
#include "standin/db/interruption.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace talvo::standin::db {
namespace {

constexpr std::size_t kFiles = 8;
constexpr std::size_t kPathRoom = 4096;

// Only what a signal handler may touch: lock-free atomics and plain bytes
// that are written before the count that publishes them.
std::atomic<int> g_signal{0};
std::atomic<bool> g_held{false};
std::atomic<std::size_t> g_file_count{0};
char g_files[kFiles][kPathRoom];
char g_message[256];
std::size_t g_message_size = 0;

struct sigaction g_previous_int;
struct sigaction g_previous_term;

extern "C" void on_signal(int number) {
    int none = 0;
    // The first signal finds 0 here, leaves its number and returns; a later one fails the exchange
    // and goes on below.
    if (g_signal.compare_exchange_strong(none, number)) return;
    if (g_held.load()) return;
    const std::size_t files = g_file_count.load();
    for (std::size_t i = 0; i < files && i < kFiles; ++i) ::unlink(g_files[i]);
    if (g_message_size > 0) {
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, g_message, g_message_size);
    }
    ::_exit(interrupted_status(number));
}

}  // namespace

InterruptionGuard::InterruptionGuard(std::string_view message) {
    static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<std::size_t>::is_always_lock_free);
    g_signal = 0;
    g_held = false;
    g_file_count = 0;
    g_message_size = std::min(message.size(), sizeof g_message);
    std::memcpy(g_message, message.data(), g_message_size);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // Restarted calls: a write or a lock wait goes on, and the work looks at
    // the signal at its next check.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &g_previous_int);
    ::sigaction(SIGTERM, &action, &g_previous_term);
}

InterruptionGuard::~InterruptionGuard() {
    ::sigaction(SIGINT, &g_previous_int, nullptr);
    ::sigaction(SIGTERM, &g_previous_term, nullptr);
    g_file_count = 0;
}

int interruption_signal() noexcept {
    return g_signal.load();
}

void check_interruption(std::string_view what) {
    const int number = g_signal.load();
    if (number == 0) return;
    throw Interrupted{number, "interrupted: " + std::string{what}};
}

void hold_interruption() noexcept {
    g_held = true;
}

void remove_on_interruption(const std::string& path) noexcept {
    const std::size_t count = g_file_count.load();
    // A path of 4095 bytes still fits: the last byte is for the terminating zero that unlink()
    // needs.
    if (count >= kFiles || path.size() >= kPathRoom) return;
    std::memcpy(g_files[count], path.c_str(), path.size() + 1);
    // Raised only once the bytes are in place: a handler that runs between the two steps reads
    // just the entries below the count.
    g_file_count = count + 1;
}

void forget_on_interruption() noexcept {
    g_file_count = 0;
}

}  // namespace talvo::standin::db
