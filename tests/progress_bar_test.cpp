// The progress line: its estimate never says 0:00 while anything is left,
// says it has none rather than guess before there is a rate, and holds for
// any counts and rates.
#include "standin/db/progress_bar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace talvo::standin::db {
namespace {

using std::chrono::seconds;

TEST(ProgressBar, TheLineShowsCountRateAndTimeLeftRoundedUp) {
    const std::string empty(30, '-');
    const std::string half = std::string(15, '#') + std::string(15, '-');
    const std::string full(30, '#');
    const struct {
        std::int64_t done;
        std::int64_t total;
        double rate;
        ProgressBar::Clock::duration elapsed;
        std::string line;
    } cases[] = {
        {0, 100, 0, seconds{0}, "[" + empty + "] 0/100 loans  estimating time left"},
        {50, 100, 10, seconds{5}, "[" + half + "] 50/100 loans  10/s  0:05 left"},
        // A thousandth of a second left is a second, not 0:00.
        {99, 100, 1000, seconds{1},
         "[" + std::string(29, '#') + "-] 99/100 loans  1000/s  0:01 left"},
        {0, 200000, 1000, seconds{0}, "[" + empty + "] 0/200000 loans  1000/s  3:20 left"},
        {100, 100, 55, seconds{65}, "[" + full + "] 100/100 loans  1:05 so far"},
        {0, 0, 0, seconds{0}, "[" + full + "] 0/0 loans  0:00 so far"},
        // Beyond the total (a count that grew) stays a full bar.
        {120, 100, 5, seconds{2}, "[" + full + "] 120/100 loans  0:02 so far"},
        // No overflow for a rate near nothing.
        {0, std::numeric_limits<std::int64_t>::max(), 1e-300, seconds{1},
         "[" + empty + "] 0/9223372036854775807 loans  0/s  16666666:40 left"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressBar::line(c.done, c.total, "loans", c.rate, c.elapsed), c.line);
    }
}

}  // namespace
}  // namespace talvo::standin::db
