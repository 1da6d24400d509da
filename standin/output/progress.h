// The progress line of a long command on standard error, when that is a
// terminal: done of the total, the rate and the time left, redrawn at most
// ten times a second, and cleared when the work ends.
//
//   "  loans 12,000 of 200,000 (6%)  9,500/s  0:20 left"
//
// Nothing is shown during the first second, so that a short command stays
// silent. The rate is that of the last three seconds or so, not the average
// since the start, which trails a rate that changes as a database grows; the
// time left is rounded up, so it says 0:00 only when nothing is left. The
// work after the last item (a commit, the log written into the file) says
// "finishing" in place of a time, so the line never claims to be done while
// that runs.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace talvo::standin {

// The line for `done` of `total` at `rate` a second (0: not known yet). A
// `unit` follows the total and the rate: "  run file 120 of 400 MB (30%)
// 40 MB/s  0:07 left". A total below 0 is not known in advance: "  postings
// read 1,200,000  600,000/s".
std::string progress_text(std::string_view what, std::int64_t done, std::int64_t total, double rate,
                          std::string_view unit = {}, bool finishing = false);

// The rate of the last three seconds or so of draws; none before the first
// second.
class RecentRate {
public:
    using Clock = std::chrono::steady_clock;

    explicit RecentRate(Clock::time_point start) noexcept : start_(start) {}
    // Items a second up to `now`, with `done` done by then; 0 when not known.
    double at(Clock::time_point now, std::int64_t done) const noexcept;
    // `done` items were done at `when` (a draw).
    void add(Clock::time_point when, std::int64_t done) noexcept;

private:
    struct Sample {
        Clock::time_point when;
        std::int64_t done;
    };
    static constexpr std::size_t kSamples = 30;  // three seconds of draws

    Clock::time_point start_;
    std::array<Sample, kSamples> samples_{};  // the oldest first once full
    std::size_t count_ = 0;
    std::size_t next_ = 0;
};

class Progress {
public:
    using Clock = std::chrono::steady_clock;

    // Shown only when `shown` and `total` is not 0; a total below 0 is not
    // known in advance.
    Progress(std::string_view what, std::int64_t total, std::string_view unit = {},
             bool shown = terminal());
    ~Progress();  // clears the line it drew
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Standard error is a terminal.
    static bool terminal() noexcept;

    // One more done; called from one thread at a time.
    void step() noexcept;
    // `done` of the total so far.
    void advance_to(std::int64_t done) noexcept;
    // Every item is done; what follows is the work that ends the command.
    void finishing() noexcept;
    // Clears the line before something else goes to standard error.
    void clear() noexcept;

private:
    void draw(Clock::time_point now) noexcept;

    std::string what_;
    std::string unit_;
    std::int64_t total_;
    const bool shown_;
    std::int64_t done_ = 0;
    bool finishing_ = false;
    Clock::time_point start_ = Clock::now();
    Clock::time_point drawn_{};
    std::size_t drawn_width_ = 0;
    RecentRate rate_{start_};
};

// Draws a Progress of what another thread reports through `done` (and a
// changing `total`), ten times a second, on a thread of its own; a new
// `round` (a second reading of the same file) starts it again.
class ProgressWatch {
public:
    using Sample = std::function<void(std::int64_t& done, std::int64_t& total, unsigned& round)>;
    ProgressWatch(std::string_view what, std::string_view unit, Sample sample,
                  bool shown = Progress::terminal());
    ~ProgressWatch();  // stops the thread and clears the line
    ProgressWatch(const ProgressWatch&) = delete;
    ProgressWatch& operator=(const ProgressWatch&) = delete;

private:
    std::jthread thread_;
};

}  // namespace talvo::standin
