// Signals while a command writes a database. SIGINT, SIGTERM and every other
// signal whose default would end the process (SIGHUP, SIGUSR1, SIGALRM, ...)
// are handled alike: the first is noted, and the work stops at its next
// check (check_interruption()), so that its transaction rolls back and its
// temporary files are removed on the way out; a second one ends the process
// at once, after removing the files registered for that and writing the
// message given. SIGXFSZ and SIGPIPE stop nothing, so that a write past the
// file size limit or to a closed pipe fails as a write and is reported as
// one. A signal ignored when the guard is set up (nohup) stays ignored.
// Outside an InterruptionGuard the signals keep their previous action.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace talvo::standin::db {

// The work stopped for a signal; `signal` is its number.
struct Interrupted : std::runtime_error {
    Interrupted(int signal_number, const std::string& what)
        : std::runtime_error(what), signal(signal_number) {}
    int signal;
};

class InterruptionGuard {
public:
    // `message` (one line, at most 255 bytes) is what a second signal writes
    // to standard error before it ends the process.
    explicit InterruptionGuard(std::string_view message);
    ~InterruptionGuard();  // the default actions again
    InterruptionGuard(const InterruptionGuard&) = delete;
    InterruptionGuard& operator=(const InterruptionGuard&) = delete;
};

// The signal received since the guard was set up, 0 for none.
int interruption_signal() noexcept;

// Throws Interrupted when a signal came; `what` says what stopped.
void check_interruption(std::string_view what);

// From here on a second signal no longer ends the process at once: the work
// is past the point where stopping could still leave nothing behind (a
// commit), so it runs to its end and then says what happened.
void hold_interruption() noexcept;
// Whether a write went past the file size limit (SIGXFSZ) under the guard.
bool file_size_limit_reached() noexcept;

// The commit held for is over and no signal came: a second signal ends the
// process at once again.
void release_interruption() noexcept;

// A file a second signal removes before it ends the process (at most eight,
// each shorter than 4096 bytes; others are not removed). Forgotten again
// with forget_on_interruption(), or when the guard goes.
void remove_on_interruption(const std::string& path) noexcept;
void forget_on_interruption() noexcept;

// The exit status of a command stopped by `signal`: 128 + its number.
inline int interrupted_status(int signal) noexcept {
    return 128 + signal;
}

}  // namespace talvo::standin::db
