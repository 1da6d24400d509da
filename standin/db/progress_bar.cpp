/*
 * Counts finished items and redraws one terminal line with a bar, the count, a rate and the time
 * left. step and advance_to move the count and hand over to draw, which asks recent_rate for a
 * speed, keeps the present count as a sample, and prints what line composes. finishing and the
 * destructor draw too, without waiting for the redraw interval, but only once a first draw has
 * happened.
 */
#include "standin/db/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace talvo::standin::db {
namespace {

constexpr auto kRedraw = std::chrono::milliseconds{100};
constexpr auto kFirstRate = std::chrono::milliseconds{250};

// Minutes are not folded into hours: 125 seconds give 2:05 and 3600 give 60:00.
std::string minutes_and_seconds(long long seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    return text;
}

}  // namespace

// shown_ is worked out from to_, so to_ must stay declared before it in the class. A negative
// total counts as 0.
ProgressBar::ProgressBar(std::int64_t total, std::string unit, std::FILE* to)
    : to_(to != nullptr ? to : stderr),
      shown_(::isatty(::fileno(to_)) == 1),
      total_(std::max<std::int64_t>(total, 0)),
      unit_(std::move(unit)) {}

ProgressBar::~ProgressBar() {
    if (!drew_) return;
    finishing_ = false;
    ended_ = true;
    draw(Clock::now());
    std::fputc('\n', to_);
    std::fflush(to_);
}

void ProgressBar::step() noexcept {
    advance_to(done_ + 1);
}

void ProgressBar::advance_to(std::int64_t done) noexcept {
    if (done <= done_) return;
    done_ = done;
    if (!shown_) return;
    const Clock::time_point now = Clock::now();
    // A draw skipped here is not made up later, so the last items may stay unseen until finishing
    // or the destructor draws.
    if (drew_ && now - drawn_ < kRedraw) return;
    draw(now);
}

void ProgressBar::finishing() noexcept {
    finishing_ = true;
    if (shown_ && drew_) draw(Clock::now());
}

// draw calls this before it stores its own sample, so once the ring is full next_sample_ is the
// oldest entry, about to be overwritten. With 400 items done now and 100 at a sample 3 seconds
// old, the rate is 100 a second.
double ProgressBar::recent_rate(Clock::time_point now) const noexcept {
    if (sample_count_ == 0 || now - start_ < kFirstRate) return 0;
    // The oldest sample kept, or the start while there are few.
    const Sample oldest = sample_count_ < kSamples ? Sample{start_, 0} : samples_[next_sample_];
    const double seconds = std::chrono::duration<double>(now - oldest.when).count();
    return seconds > 0 ? static_cast<double>(done_ - oldest.done) / seconds : 0;
}

std::string ProgressBar::line(std::int64_t done, std::int64_t total, const std::string& unit,
                              double recent_rate, Clock::duration elapsed) {
    constexpr int kWidth = 30;
    // A total of 0 shows a full bar; 50 of 120 fills 12 of the 30 cells, as 12.5 is cut down.
    const double share =
        total > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0)
                  : 1.0;
    const int filled = static_cast<int>(kWidth * share);
    std::string text = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kWidth - filled), '-') + "] " +
                       std::to_string(done) + "/" + std::to_string(total) + " " + unit;
    const std::int64_t left = total > done ? total - done : 0;
    if (left == 0) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
        return text + "  " + minutes_and_seconds(seconds) + " so far";
    }
    // Put as a negated test so that a NaN rate ends up here too.
    if (!(recent_rate > 0)) return text + "  estimating time left";
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.0f/s", recent_rate);
    // Rounded up, and bounded well inside a long long.
    const double seconds_left = std::min(std::ceil(static_cast<double>(left) / recent_rate), 1e9);
    return text + "  " + rate + "  " + minutes_and_seconds(static_cast<long long>(seconds_left)) +
           " left";
}

void ProgressBar::draw(Clock::time_point now) noexcept {
    try {
        const double rate = recent_rate(now);
        samples_[next_sample_] = {now, done_};
        next_sample_ = (next_sample_ + 1) % kSamples;
        sample_count_ = std::min(sample_count_ + 1, kSamples);
        drawn_ = now;
        drew_ = true;
        std::string text = line(done_, total_, unit_, rate, now - start_);
        if (finishing_) text += ", finishing";
        if (ended_ && done_ >= total_) {
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(now - start_).count();
            text = line(done_, total_, unit_, 0, {});
            // With nothing left, line ends in two spaces and "0:00 so far"; cutting at the last
            // double space drops that tail to make way for the total time.
            text.resize(text.rfind("  "));
            text += "  done in " + minutes_and_seconds(seconds);
        }
        // Clears what a longer line before left.
        std::fprintf(to_, "\r%s\x1b[K", text.c_str());
        std::fflush(to_);
    } catch (...) {
        // No progress line is worth failing the work for.
    }
}

}  // namespace talvo::standin::db
