/*
 * Draws and erases a one-line status on standard error and works out the rate and time left that
 * it shows. advance_to stores the count and, when enough time has passed, draw asks RecentRate for
 * the rate, formats the line with progress_text and writes it over the previous one. ProgressWatch
 * drives the same steps from its own thread by polling a callback. The width last drawn decides
 * the padding, whether clear has work to do and whether finishing draws at all.
 */
#include "standin/output/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace talvo::standin {
namespace {

constexpr auto kFirstDraw = std::chrono::seconds{1};
constexpr auto kRedraw = std::chrono::milliseconds{100};

std::string grouped(std::int64_t value) {
    const std::string digits = std::to_string(value < 0 ? 0 : value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits remains: for 1234567 at i = 1 and i
        // = 4, giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
        text.push_back(digits[i]);
    }
    return text;
}

// Whole seconds, rounded up and bounded well inside an int64.
std::string duration_text(double seconds) {
    // The cap keeps the cast defined, which it is not for a double too large for an int64. 3725.2
    // seconds become 3726, shown as "1:02:06".
    const auto whole = static_cast<std::int64_t>(std::min(std::ceil(std::max(seconds, 0.0)), 1e12));
    const std::int64_t hours = whole / 3600, minutes = whole / 60 % 60, rest = whole % 60;
    char text[48];
    if (hours > 0) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(hours),
                      static_cast<long long>(minutes), static_cast<long long>(rest));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(minutes),
                      static_cast<long long>(rest));
    }
    return text;
}

// A rate far above any real one (a clock that barely moved) is no rate.
bool known(double rate) {
    return rate > 0 && rate <= 1e12;
}

}  // namespace

std::string progress_text(std::string_view what, std::int64_t done, std::int64_t total, double rate,
                          std::string_view unit, bool finishing) {
    const std::string after_unit = unit.empty() ? std::string{} : " " + std::string{unit};
    std::string text = "  " + std::string{what} + " " + grouped(done);
    if (total < 0) {  // a total not known in advance: what is done and the rate
        text += after_unit;
        if (finishing) return text + "  finishing";
        if (!known(rate)) return text;
        return text + "  " + grouped(static_cast<std::int64_t>(rate)) + after_unit + "/s";
    }
    text += " of " + grouped(total) + after_unit;
    if (total > 0) {
        const double share =
            std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
        // Truncated, not rounded, so 199,999 of 200,000 still reads 99%.
        text += " (" + std::to_string(static_cast<int>(share * 100)) + "%)";
    }
    if (finishing) return text + "  finishing";
    if (!known(rate)) return text + "  estimating time left";
    // A count past the total leaves 0, not a negative time. The division uses the unrounded rate:
    // 10 left at 0.5 a second shows "0/s" but "0:20 left".
    const std::int64_t left = total > done ? total - done : 0;
    return text + "  " + grouped(static_cast<std::int64_t>(rate)) + after_unit + "/s  " +
           duration_text(static_cast<double>(left) / rate) + " left";
}

Progress::Progress(std::string_view what, std::int64_t total, std::string_view unit, bool shown)
    : what_(what), unit_(unit), total_(total), shown_(shown && total != 0) {}

Progress::~Progress() {
    clear();
}

bool Progress::terminal() noexcept {
#if defined(_WIN32)
    return ::_isatty(2) != 0;
#else
    return ::isatty(2) != 0;
#endif
}

void Progress::step() noexcept {
    advance_to(done_ + 1);
}

void Progress::advance_to(std::int64_t done) noexcept {
    done_ = done;
    if (!shown_) return;
    const Clock::time_point now = Clock::now();
    if (now - start_ < kFirstDraw || now - drawn_ < kRedraw) return;
    draw(now);
}

void Progress::finishing() noexcept {
    finishing_ = true;
    // Skips the redraw interval, since no later advance_to may come. A line not yet drawn, or
    // cleared, stays absent.
    if (shown_ && drawn_width_ > 0) draw(Clock::now());
}

double RecentRate::at(Clock::time_point now, std::int64_t done) const noexcept {
    if (now - start_ < kFirstDraw) return 0;
    // The oldest sample kept, or the start while there are few.
    const Sample oldest = count_ < kSamples ? Sample{start_, 0} : samples_[next_];
    const double seconds = std::chrono::duration<double>(now - oldest.when).count();
    if (!(seconds > 0) || done < oldest.done) return 0;
    return (static_cast<double>(done) - static_cast<double>(oldest.done)) / seconds;
}

void RecentRate::add(Clock::time_point when, std::int64_t done) noexcept {
    samples_[next_] = {when, done};
    next_ = (next_ + 1) % kSamples;
    count_ = std::min(count_ + 1, kSamples);
}

void Progress::draw(Clock::time_point now) noexcept {
    try {
        const std::string text =
            progress_text(what_, done_, total_, rate_.at(now, done_), unit_, finishing_);
        // Added only after the rate is taken: once the ring is full, add overwrites the very slot
        // that `at` reads as the oldest sample.
        rate_.add(now, done_);
        drawn_ = now;
        // A shorter line must blank the tail of a longer one: 40 characters after 45 are followed
        // by 5 spaces.
        const std::size_t pad = drawn_width_ > text.size() ? drawn_width_ - text.size() : 0;
        std::fprintf(stderr, "\r%s%*s", text.c_str(), static_cast<int>(pad), "");
        std::fflush(stderr);
        drawn_width_ = text.size();
    } catch (...) {
        // Progress is a courtesy: without memory it is left out.
    }
}

void Progress::clear() noexcept {
    if (drawn_width_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawn_width_), "");
    std::fflush(stderr);
    // With the width back at 0 a second clear prints nothing, though a later advance_to may draw
    // the line again.
    drawn_width_ = 0;
}

ProgressWatch::ProgressWatch(std::string_view what, std::string_view unit, Sample sample,
                             bool shown) {
    if (!shown) return;
    // The thread owns copies of both strings, as the views passed in may not outlive this
    // constructor. Its Progress is local, so the line is cleared as the thread ends.
    thread_ = std::jthread{[what = std::string{what}, unit = std::string{unit},
                            sample = std::move(sample)](const std::stop_token& stop) {
        std::int64_t done = 0, total = 0;
        unsigned round = 0, drawn_round = 0;
        std::optional<Progress> progress;
        while (!stop.stop_requested()) {
            sample(done, total, round);
            // Nothing is created while the total is 0. A new round gets a fresh Progress, and with
            // it another silent first second.
            if (total != 0 && (!progress || round != drawn_round)) {
                if (progress) progress->clear();
                progress.emplace(what, total, unit, true);
                drawn_round = round;
            }
            if (progress) progress->advance_to(done);
            std::this_thread::sleep_for(kRedraw);
        }
    }};
}

ProgressWatch::~ProgressWatch() {
    // There is no thread when nothing was to be shown. The stop is noticed only after the current
    // sleep, so the join can wait briefly.
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

}  // namespace talvo::standin
