// A progress line on standard error while a long command works: items done
// of the total, the rate and the time left, redrawn at most ten times a
// second. Silent unless standard error is a terminal.
//
// The time left comes from the rate of the last few seconds, not from the
// average since the start (which trails a rate that changes as a database
// grows), and is rounded up: it says 0:00 only when nothing is left. Until
// a quarter of a second has passed there is no rate to go by, and the line
// says so rather than show a guess. The work after the last item (a commit,
// the log written into the file) has its own line, so that the count never
// claims to be done while that runs.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace talvo::standin::db {

class ProgressBar {
public:
    using Clock = std::chrono::steady_clock;

    // `unit` names the items ("loans"); `to` is where the line goes (a
    // terminal only), standard error by default.
    explicit ProgressBar(std::int64_t total, std::string unit = "loans", std::FILE* to = nullptr);
    ~ProgressBar();  // ends the line it drew
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // One more item done; called from one thread at a time.
    void step() noexcept;
    // `done` items done in all (never fewer than before).
    void advance_to(std::int64_t done) noexcept;
    // Every item is done; what follows is the work that ends the command.
    void finishing() noexcept;

    // The line as it is drawn after `elapsed` with `done` items done, for
    // the tests; `recent_rate` is items a second over the last seconds, 0
    // when not known yet.
    static std::string line(std::int64_t done, std::int64_t total, const std::string& unit,
                            double recent_rate, Clock::duration elapsed);

private:
    void draw(Clock::time_point now) noexcept;
    double recent_rate(Clock::time_point now) const noexcept;

    std::FILE* const to_;
    const bool shown_;
    const std::int64_t total_;
    const std::string unit_;
    std::int64_t done_ = 0;
    bool finishing_ = false;
    bool ended_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point drawn_{};
    bool drew_ = false;

    // What was done at each of the last draws, the oldest first once full.
    struct Sample {
        Clock::time_point when;
        std::int64_t done;
    };
    static constexpr std::size_t kSamples = 30;  // three seconds of draws
    std::array<Sample, kSamples> samples_{};
    std::size_t sample_count_ = 0;
    std::size_t next_sample_ = 0;
};

}  // namespace talvo::standin::db
