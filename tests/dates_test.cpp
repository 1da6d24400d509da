/*
 * Tests the conversions between a stored four-byte date, a day number, a civil date and its text.
 * Day number 1 is 01.01.0001 and 0 is the empty date, while kNoDate answers for bytes that form no
 * date. Expected dates are laid out byte by byte by a helper, so the fixed cases do not lean on
 * stored_date(); the round trips then hold each direction against the other.
 */
#include "core/dates.h"

#include <gtest/gtest.h>

#include <string>

namespace talvo::dates {
namespace {

// The year is stored low byte first: 2024 is 0x07E8, so E8 comes before 07. The cast to 16 bits
// wraps a negative year, -5 becoming 0xFFFB.
records::StoredDate stored(unsigned day, unsigned month, int year) {
    const auto y = static_cast<std::uint16_t>(year);
    return {{static_cast<unsigned char>(day), static_cast<unsigned char>(month),
             static_cast<unsigned char>(y & 0xFF), static_cast<unsigned char>(y >> 8)}};
}

std::string text_of(std::int64_t day_number) {
    char out[kDateTextMax];
    return {out, date_text(day_number, out)};
}

TEST(DayNumber, OfStoredDates) {
    struct Case {
        records::StoredDate date;
        std::int32_t expected;
    };
    const Case cases[] = {
        {stored(0, 0, 0), 0},
        {stored(1, 1, 1), 1},
        {stored(31, 12, 2024), 739251},
        {stored(1, 1, 2025), 739252},
        {stored(29, 2, 2024), 738945},
        {stored(1, 3, 2024), 738946},
        {stored(31, 12, 32767), kLastDayNumber},
    };
    for (const Case& c : cases) EXPECT_EQ(day_number(c.date), c.expected);
}

TEST(DayNumber, ImpossibleStoredDatesAreNoDate) {
    const records::StoredDate impossible[] = {
        stored(0, 3, 2024),  stored(1, 13, 2024), stored(30, 2, 2024),
        stored(29, 2, 2023), stored(1, 0, 2024),  stored(32, 1, 2024),
        stored(1, 1, 0),     stored(15, 6, -5),   stored(255, 255, -1),
    };
    for (const auto& date : impossible) EXPECT_EQ(day_number(date), kNoDate);
}

TEST(StoredDate, RoundTripsEveryStoredDayNumber) {
    EXPECT_EQ(stored_date(0), stored(0, 0, 0));
    EXPECT_EQ(stored_date(738945), stored(29, 2, 2024));
    EXPECT_EQ(stored_date(-5), stored(0, 0, 0));
    EXPECT_EQ(stored_date(kLastDayNumber + 1), stored(0, 0, 0));
    // Steps of 997 days need not land on the last day number, so that one is checked on its own
    // below.
    for (std::int32_t n = 1; n <= kLastDayNumber; n += 997)
        EXPECT_EQ(day_number(stored_date(n)), n);
    EXPECT_EQ(day_number(stored_date(kLastDayNumber)), kLastDayNumber);
}

TEST(CivilDate, OfDayNumbersInAndFarOutsideTheStoredRange) {
    const CivilDate leap_day = civil_date(738945);
    EXPECT_EQ(leap_day.year, 2024);
    EXPECT_EQ(leap_day.month, 2u);
    EXPECT_EQ(leap_day.day, 29u);

    // As a civil date, 0 is simply the day before 01.01.0001, although as a stored date it means
    // empty.
    const CivilDate zero = civil_date(0);
    EXPECT_EQ(zero.year, 0);
    EXPECT_EQ(zero.month, 12u);
    EXPECT_EQ(zero.day, 31u);

    // Sums of 32-bit day numbers reach far outside the calendar's stored years.
    for (std::int64_t n : {-2147483649LL, -146097LL, -1LL, 2147483647LL, 4294967294LL}) {
        const CivilDate d = civil_date(n);
        EXPECT_EQ(day_number_of(d.year, d.month, d.day), n) << n;
        // The following day must either add one to the day or start a month, which catches gaps
        // the round trip alone would miss.
        const CivilDate next = civil_date(n + 1);
        EXPECT_TRUE(next.day == d.day + 1 || next.day == 1) << n;
    }
}

TEST(DaysInYear, FollowsTheGregorianLeapRule) {
    const std::pair<std::int64_t, std::int32_t> cases[] = {{2023, 365}, {2024, 366}, {1900, 365},
                                                           {2000, 366}, {0, 366},    {32767, 365}};
    for (const auto& [year, days] : cases) EXPECT_EQ(days_in_year(year), days) << year;
}

TEST(DateText, IsDayMonthYearWithLeadingZeros) {
    EXPECT_EQ(text_of(738945), "29.02.2024");
    EXPECT_EQ(text_of(1), "01.01.0001");
    EXPECT_EQ(text_of(kLastDayNumber), "31.12.32767");
    EXPECT_EQ(text_of(0), "");
    EXPECT_EQ(text_of(day_number(stored(5, 3, 987))), "05.03.0987");
}

}  // namespace
}  // namespace talvo::dates
