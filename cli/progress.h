// Progress of a long command on standard error, when that is a terminal:
// done of the total, the rate and the time left, redrawn at most ten times a
// second. Nothing is shown during the first second, so that a short run
// stays silent, and the time left is worked out only from a second's work
// or more, so that it is right from the moment it appears.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace talvo::cli {

// "  loans 12,000 of 200,000 (6%)  9,500/s  0:20 left" from what has been done
// after `elapsed` seconds; the time left is rounded up to a whole second. A
// `unit` follows the total and the rate: "  run file 120 of 400 MB (30%)  40 MB/s ...".
// A total below 0 is not known in advance: "  postings read 1,200,000  600,000/s".
std::string progress_text(std::string_view what, std::int64_t done, std::int64_t total,
                          double elapsed, std::string_view unit = {});

class Progress {
public:
    // Shown only when `shown` (standard error is a terminal) and `total` is not
    // 0; a total below 0 is not known in advance.
    Progress(std::string_view what, std::int64_t total, bool shown, std::string_view unit = {});
    ~Progress();  // clears the line it drew
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Standard error is a terminal (and no test asked for silence).
    static bool terminal() noexcept;

    // One more done; called from one thread at a time.
    void step() noexcept;
    // `done` of the total so far, and the time counted from now when `restart`.
    void advance_to(std::int64_t done, bool restart = false) noexcept;
    // Clears the line before something else goes to standard error.
    void clear() noexcept;

private:
    using Clock = std::chrono::steady_clock;
    std::string what_;
    std::string unit_;
    std::int64_t total_;
    const bool shown_;
    std::int64_t done_ = 0;
    Clock::time_point start_ = Clock::now();
    Clock::time_point drawn_{};
    std::size_t drawn_width_ = 0;
};

// Draws a Progress of what another thread reports through `done` (and a
// changing `total`), ten times a second, on a thread of its own; a new
// `round` (a second reading of the same file) starts it again.
class ProgressWatch {
public:
    using Sample = std::function<void(std::int64_t& done, std::int64_t& total, unsigned& round)>;
    ProgressWatch(std::string_view what, std::string_view unit, Sample sample, bool shown);
    ~ProgressWatch();  // stops the thread and clears the line
    ProgressWatch(const ProgressWatch&) = delete;
    ProgressWatch& operator=(const ProgressWatch&) = delete;

private:
    std::jthread thread_;
};

}  // namespace talvo::cli
