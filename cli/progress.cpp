/*
 * Formats and draws a one-line progress display on standard error. Progress keeps the count, the
 * start time and the width of the last line, and passes them through progress_text to redraw that
 * line in place. ProgressWatch runs a thread that polls a callback and feeds the answers to a
 * Progress living on that thread, so the display is drawn and cleared there.
 */
#include "cli/progress.h"

#include <cmath>
#include <cstdio>
#include <optional>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace talvo::cli {
namespace {

std::string grouped(std::int64_t value) {
    const std::string digits = std::to_string(value < 0 ? 0 : value);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits still to come are a multiple of three: for 12000
        // that is at i = 2, with three left, giving "12,000".
        if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
        text.push_back(digits[i]);
    }
    return text;
}

std::string duration_text(double seconds) {
    // Rounding up keeps a remaining 0.2 s from reading 0:00. 75.2 s becomes 76 and reads 1:16;
    // 3725 s reads 1:02:05.
    const auto whole = static_cast<std::int64_t>(std::ceil(seconds < 0 ? 0 : seconds));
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

// Shared by the text and the drawing, so that a line is not drawn before there is enough time to
// work out a rate.
constexpr double kFirstDraw = 1.0;  // seconds

}  // namespace

std::string progress_text(std::string_view what, std::int64_t done, std::int64_t total,
                          double elapsed, std::string_view unit) {
    const std::string after_unit = unit.empty() ? std::string{} : " " + std::string{unit};
    if (total < 0) {  // a total not known in advance: what is done and the rate
        std::string text = "  " + std::string{what} + " " + grouped(done) + after_unit;
        if (done <= 0 || elapsed < kFirstDraw) return text;
        const double rate = static_cast<double>(done) / elapsed;
        // The negated test also catches NaN, and the upper limit keeps the cast below within 64
        // bits.
        if (!(rate > 0) || rate > 1e12) return text;
        return text + "  " + grouped(static_cast<std::int64_t>(rate)) + after_unit + "/s";
    }
    std::string text =
        "  " + std::string{what} + " " + grouped(done) + " of " + grouped(total) + after_unit;
    if (total > 0) {
        text += " (" + std::to_string(done * 100 / total) + "%)";
    }
    if (done <= 0 || elapsed < kFirstDraw) return text + "  estimating time left";
    const double rate = static_cast<double>(done) / elapsed;
    // A rate far above any real one (a clock that barely moved) is no rate.
    if (!(rate > 0) || rate > 1e12) return text + "  estimating time left";
    text += "  " + grouped(static_cast<std::int64_t>(rate)) + after_unit + "/s  ";
    // With 12,000 of 200,000 done at 9,500/s, 188,000 / 9,500 is 19.8 s, shown as 0:20. A count
    // past the total gives a negative time, which is shown as 0:00.
    text += duration_text(static_cast<double>(total - done) / rate) + " left";
    return text;
}

Progress::Progress(std::string_view what, std::int64_t total, bool shown, std::string_view unit)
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

void Progress::advance_to(std::int64_t done, bool restart) noexcept {
    // Kept up even when nothing is shown, because step() counts from it.
    done_ = done;
    if (restart) start_ = Clock::now();
    if (!shown_) return;
    const Clock::time_point now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    if (elapsed < kFirstDraw || now - drawn_ < std::chrono::milliseconds{100}) return;
    drawn_ = now;
    try {
        const std::string text = progress_text(what_, done_, total_, elapsed, unit_);
        // A shorter text is padded with spaces to cover the end of the previous one: 46 characters
        // after 50 get 4 spaces.
        const std::size_t pad = drawn_width_ > text.size() ? drawn_width_ - text.size() : 0;
        std::fprintf(stderr, "\r%s%*s", text.c_str(), static_cast<int>(pad), "");
        std::fflush(stderr);
        drawn_width_ = text.size();
    } catch (...) {
        // Progress is a courtesy: without memory it is left out.
    }
}

void Progress::clear() noexcept {
    // Zero width means no line is on screen, so clearing twice, as by a caller and then the
    // destructor, writes nothing the second time.
    if (drawn_width_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(drawn_width_), "");
    std::fflush(stderr);
    drawn_width_ = 0;
}

ProgressWatch::ProgressWatch(std::string_view what, std::string_view unit, Sample sample,
                             bool shown) {
    if (!shown) return;
    // The names are copied into the thread, since the caller's views may end before it does. The
    // sample callback runs on this thread as well.
    thread_ = std::jthread{[what = std::string{what}, unit = std::string{unit},
                            sample = std::move(sample)](std::stop_token stop) {
        std::int64_t done = 0, total = 0;
        unsigned round = 0, drawn_round = 0;
        std::optional<Progress> progress;
        while (!stop.stop_requested()) {
            sample(done, total, round);
            // Drawing waits for a total other than 0. A new round replaces the Progress, which
            // also starts its clock again.
            if (total != 0 && (!progress || round != drawn_round)) {
                if (progress) progress->clear();
                progress.emplace(what, total, true, unit);
                drawn_round = round;
            }
            if (progress) progress->advance_to(done);
            std::this_thread::sleep_for(std::chrono::milliseconds{100});
        }
    }};
}

ProgressWatch::~ProgressWatch() {
    if (thread_.joinable()) {
        // The join can wait out one 100 ms sleep. The thread's Progress clears its line on the way
        // out, and whatever the sample callback refers to must live until the join returns.
        thread_.request_stop();
        thread_.join();
    }
}

}  // namespace talvo::cli
