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
std::atomic<bool> g_file_too_large{false};
std::atomic<std::size_t> g_file_count{0};
char g_files[kFiles][kPathRoom];
char g_message[256];
std::size_t g_message_size = 0;

// Every signal whose default action ends the process, but those that a
// fault of the program raises (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGTRAP, SIGSYS), which cannot be carried on from; the real-time ones
// are added apart, as their numbers are known only at run time.
constexpr int kStopping[] = {
    SIGINT,    SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2, SIGALRM,
    SIGVTALRM, SIGPROF, SIGXCPU, SIGSTKFLT, SIGIO,   SIGPWR,
};
// A write past the file size limit, or to a closed pipe: the write fails
// instead (EFBIG, EPIPE), and the work reports it as the failure it is.
constexpr int kFailingWrites[] = {SIGXFSZ, SIGPIPE};

constexpr int kMaxSignal = 65;
struct sigaction g_previous[kMaxSignal];

template <typename Each>
void for_each_handled(Each each) {
    for (const int number : kStopping) each(number, false);
    for (int number = SIGRTMIN; number <= SIGRTMAX && number < kMaxSignal; ++number) {
        each(number, false);
    }
    for (const int number : kFailingWrites) each(number, true);
}

extern "C" void on_signal(int number) {
    int none = 0;
    if (g_signal.compare_exchange_strong(none, number)) return;
    if (g_held.load()) return;
    // The handler the guard took the place of (an output file's, which
    // removes its temporary file) does its part first; it cannot end the
    // process before the exit below, since this signal is blocked here.
    const struct sigaction& previous = g_previous[number];
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
        previous.sa_handler != SIG_IGN && previous.sa_handler != on_signal) {
        previous.sa_handler(number);
    }
    const std::size_t files = g_file_count.load();
    for (std::size_t i = 0; i < files && i < kFiles; ++i) ::unlink(g_files[i]);
    if (g_message_size > 0) {
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, g_message, g_message_size);
    }
    ::_exit(interrupted_status(number));
}

// Noted for the message: SQLite does not always keep the EFBIG of the write.
extern "C" void on_failing_write(int number) {
    if (number == SIGXFSZ) g_file_too_large = true;
}

}  // namespace

InterruptionGuard::InterruptionGuard(std::string_view message) {
    static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<std::size_t>::is_always_lock_free);
    g_signal = 0;
    g_held = false;
    g_file_too_large = false;
    g_file_count = 0;
    g_message_size = std::min(message.size(), sizeof g_message);
    std::memcpy(g_message, message.data(), g_message_size);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // Restarted calls: a write or a lock wait goes on, and the work looks at
    // the signal at its next check.
    action.sa_flags = SA_RESTART;
    struct sigaction failed_write = action;
    failed_write.sa_handler = on_failing_write;
    for_each_handled([&](int number, bool failing_write) {
        // A signal the command was started to ignore (nohup, a shell's
        // background job) stops nothing either.
        ::sigaction(number, nullptr, &g_previous[number]);
        if (!failing_write && g_previous[number].sa_handler == SIG_IGN) return;
        ::sigaction(number, failing_write ? &failed_write : &action, nullptr);
    });
}

InterruptionGuard::~InterruptionGuard() {
    for_each_handled([](int number, bool /*failing_write*/) {
        ::sigaction(number, &g_previous[number], nullptr);
    });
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

void release_interruption() noexcept {
    g_held = false;
}

bool file_size_limit_reached() noexcept {
    return g_file_too_large.load();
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
