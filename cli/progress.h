// Progress of a long command on standard error, when that is a terminal:
// done of the total, the rate and the time left, redrawn at most ten times a
// second. Nothing is shown during the first second, so that a short run
// stays silent, and the time left is worked out only from a second's work
// or more, so that it is right from the moment it appears.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace talvo::cli {

// "  loans 12,000 of 200,000 (6%)  9,500/s  0:20 left" from what has been done
// after `elapsed` seconds; the time left is rounded up to a whole second.
std::string progress_text(std::string_view what, std::int64_t done, std::int64_t total,
                          double elapsed);

class Progress {
public:
    // Shown only when `shown` (standard error is a terminal) and `total` > 0.
    Progress(std::string_view what, std::int64_t total, bool shown);
    ~Progress();  // clears the line it drew
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Standard error is a terminal (and no test asked for silence).
    static bool terminal() noexcept;

    // One more done; called from one thread at a time.
    void step() noexcept;
    // Clears the line before something else goes to standard error.
    void clear() noexcept;

private:
    using Clock = std::chrono::steady_clock;
    std::string what_;
    const std::int64_t total_;
    const bool shown_;
    std::int64_t done_ = 0;
    Clock::time_point start_ = Clock::now();
    Clock::time_point drawn_{};
    std::size_t drawn_width_ = 0;
};

}  // namespace talvo::cli
