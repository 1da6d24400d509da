// The progress line of every long command: no time left until there is a
// rate to go by, the time left rounded up, the rate that of the last few
// seconds, and any counts and rates shown without overflow.
#include "standin/output/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace talvo::standin {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Progress, TheLineShowsCountRateAndTimeLeftRoundedUp) {
    constexpr std::int64_t kUnknown = -1;
    const struct {
        const char* what;
        std::int64_t done;
        std::int64_t total;
        double rate;
        const char* unit;
        bool finishing;
        const char* expected;
    } cases[] = {
        {"loans", 0, 200000, 0, "", false, "  loans 0 of 200,000 (0%)  estimating time left"},
        // 20% at 20,000 a second: 8 s left, not 0:00.
        {"loans", 40000, 200000, 20000, "", false,
         "  loans 40,000 of 200,000 (20%)  20,000/s  0:08 left"},
        // A thousandth of a second left is a second.
        {"loans", 99, 100, 1000, "", false, "  loans 99 of 100 (99%)  1,000/s  0:01 left"},
        {"loans", 1, 7200, 1, "", false, "  loans 1 of 7,200 (0%)  1/s  1:59:59 left"},
        {"loans", 5, 5, 3, "", false, "  loans 5 of 5 (100%)  3/s  0:00 left"},
        // Beyond the total (a count that grew): 100%, nothing left.
        {"loans", 120, 100, 5, "", false, "  loans 120 of 100 (100%)  5/s  0:00 left"},
        {"run file", 120, 400, 40, "MB", false,
         "  run file 120 of 400 MB (30%)  40 MB/s  0:07 left"},
        {"run file", 0, 400, 0, "MB", false, "  run file 0 of 400 MB (0%)  estimating time left"},
        {"rows deleted", 300, 300, 90, "", true, "  rows deleted 300 of 300 (100%)  finishing"},
        // What nobody can know in advance: what is done and its rate.
        {"postings read", 0, kUnknown, 0, "", false, "  postings read 0"},
        {"postings read", 1200000, kUnknown, 600000, "", false,
         "  postings read 1,200,000  600,000/s"},
        // A rate no clock gives is no rate; one near nothing is bounded.
        {"loans", 1, 10, 1e300, "", false, "  loans 1 of 10 (10%)  estimating time left"},
        {"loans", 0, std::numeric_limits<std::int64_t>::max(), 1e-300, "", false,
         "  loans 0 of 9,223,372,036,854,775,807 (0%)  0/s  277777777:46:40 left"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(progress_text(c.what, c.done, c.total, c.rate, c.unit, c.finishing), c.expected)
            << c.what << " " << c.done << " at " << c.rate;
    }
}

// None during the first second; then the rate since the start while few
// draws are kept, and that of the last 30 draws once they are.
TEST(Progress, TheRateIsThatOfTheLastFewSeconds) {
    const RecentRate::Clock::time_point start{};
    RecentRate rate{start};
    EXPECT_EQ(rate.at(start + milliseconds{900}, 900), 0);
    EXPECT_DOUBLE_EQ(rate.at(start + seconds{2}, 1000), 500);
    // 30 draws a tenth of a second apart, 1,000 items each: 10,000 a second.
    for (int i = 1; i <= 30; ++i) rate.add(start + milliseconds{100 * i}, 1000 * i);
    EXPECT_DOUBLE_EQ(rate.at(start + milliseconds{3100}, 31000), 10000);
    // The pace drops to 100 a tenth: the slow draws soon set it.
    for (int i = 31; i <= 60; ++i) rate.add(start + milliseconds{100 * i}, 30000 + 100 * (i - 30));
    EXPECT_DOUBLE_EQ(rate.at(start + milliseconds{6100}, 33100), 1000);
    // A count that went back is no rate.
    EXPECT_EQ(rate.at(start + milliseconds{6200}, 0), 0);
}

}  // namespace
}  // namespace talvo::standin
