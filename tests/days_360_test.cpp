/*
 * Checks that days_360 adds 360 a year, 30 a month and the plain day difference: 31.01 to
 * 29.02.2024 is 30 - 2 = 28; reversed dates give negatives.
 */
#include <gtest/gtest.h>

#include "calc/day_count_interest.h"
#include "core/dates.h"

namespace talvo::calc {
namespace {

TEST(Days360, CountsEveryMonthAsThirtyWithoutAdjustingDays) {
    const auto dn = [](int y, unsigned m, unsigned d) { return dates::day_number_of(y, m, d); };
    EXPECT_EQ(days_360(dn(2024, 1, 31), dn(2024, 2, 29)), 28);
    EXPECT_EQ(days_360(dn(2024, 4, 30), dn(2024, 5, 31)), 31);
    EXPECT_EQ(days_360(dn(2023, 12, 15), dn(2024, 1, 14)), 29);
    EXPECT_EQ(days_360(dn(2024, 3, 1), dn(2023, 3, 1)), -360);
}

}  // namespace
}  // namespace talvo::calc
