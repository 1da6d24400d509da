// The progress line of a long run: no time left is shown until it can be
// right, and then it is what the rate so far gives.
#include "cli/progress.h"

#include <gtest/gtest.h>

namespace {

using talvo::cli::progress_text;

TEST(Progress, ShowsTheTimeLeftOnlyOnceItCanBeRight) {
    const struct {
        std::int64_t done;
        std::int64_t total;
        double elapsed;
        const char* expected;
    } cases[] = {
        {0, 200000, 0.0, "  loans 0 of 200,000 (0%)  estimating time left"},
        {0, 200000, 5.0, "  loans 0 of 200,000 (0%)  estimating time left"},
        {40000, 200000, 0.5, "  loans 40,000 of 200,000 (20%)  estimating time left"},
        // 20% after 2 s: 8 s left, not 0:00.
        {40000, 200000, 2.0, "  loans 40,000 of 200,000 (20%)  20,000/s  0:08 left"},
        {1, 7200, 1.0, "  loans 1 of 7,200 (0%)  1/s  1:59:59 left"},
        {199999, 200000, 10.0, "  loans 199,999 of 200,000 (99%)  19,999/s  0:01 left"},
        {5, 5, 1.5, "  loans 5 of 5 (100%)  3/s  0:00 left"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(progress_text("loans", c.done, c.total, c.elapsed), c.expected)
            << c.done << " after " << c.elapsed;
    }
}

TEST(Progress, AUnitFollowsTheTotalAndTheRate) {
    EXPECT_EQ(progress_text("run file", 120, 400, 3.0, "MB"),
              "  run file 120 of 400 MB (30%)  40 MB/s  0:07 left");
    EXPECT_EQ(progress_text("run file", 0, 400, 0.2, "MB"),
              "  run file 0 of 400 MB (0%)  estimating time left");
}

// What nobody can know in advance is shown as what is done and its rate.
TEST(Progress, AnUnknownTotalShowsTheCountAndTheRate) {
    EXPECT_EQ(progress_text("postings read", 0, -1, 3.0), "  postings read 0");
    EXPECT_EQ(progress_text("postings read", 1200000, -1, 0.5), "  postings read 1,200,000");
    EXPECT_EQ(progress_text("postings read", 1200000, -1, 2.0),
              "  postings read 1,200,000  600,000/s");
}

}  // namespace
