// A progress line on standard error while a long run settles: loans done of
// the total, the rate and the time left, redrawn at most ten times a second.
// Silent unless standard error is a terminal.
#pragma once

#include <chrono>
#include <cstdint>

namespace talvo::standin::db {

class ProgressBar {
public:
    explicit ProgressBar(std::int64_t total);
    ~ProgressBar();  // ends the line it drew
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // One more loan done; called from one thread at a time.
    void step() noexcept;

private:
    void draw() noexcept;

    using Clock = std::chrono::steady_clock;
    const bool shown_;
    const std::int64_t total_;
    std::int64_t done_ = 0;
    Clock::time_point start_ = Clock::now();
    Clock::time_point drawn_{};
    bool drew_ = false;
};

}  // namespace talvo::standin::db
