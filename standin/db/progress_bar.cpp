#include "standin/db/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace talvo::standin::db {

ProgressBar::ProgressBar(std::int64_t total)
    : shown_(::isatty(STDERR_FILENO) == 1), total_(total) {}

ProgressBar::~ProgressBar() {
    if (!drew_) return;
    draw();
    std::fputc('\n', stderr);
}

void ProgressBar::step() noexcept {
    ++done_;
    if (!shown_) return;
    const Clock::time_point now = Clock::now();
    if (drew_ && now - drawn_ < std::chrono::milliseconds{100}) return;
    drawn_ = now;
    draw();
}

void ProgressBar::draw() noexcept {
    drew_ = true;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0;
    const std::int64_t left = total_ > done_ ? total_ - done_ : 0;
    const long long eta = rate > 0 ? static_cast<long long>(static_cast<double>(left) / rate) : 0;
    const int width = 30;
    const int filled =
        total_ > 0
            ? static_cast<int>(width * std::min<double>(1.0, static_cast<double>(done_) /
                                                                 static_cast<double>(total_)))
            : 0;
    char bar[width + 1];
    for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '-';
    bar[width] = '\0';
    std::fprintf(stderr, "\r[%s] %lld/%lld loans  %.0f/s  %lld:%02lld left ", bar,
                 static_cast<long long>(done_), static_cast<long long>(total_), rate, eta / 60,
                 eta % 60);
    std::fflush(stderr);
}

}  // namespace talvo::standin::db
