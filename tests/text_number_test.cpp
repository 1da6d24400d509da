/*
 * Checks the routines that turn setting texts into numbers and compare short texts. Reading is
 * lenient: it takes the number a text starts with and gives 0 when there is none, and a switch
 * further reduces that to eight bits. Fixed tables cover the edge cases, and random texts are
 * compared with std::from_chars.
 */
#include "calc/text_number.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace talvo::calc {
namespace {

TEST(ReadNumber, TakesTheNumberAtTheStartOfTheText) {
    // Reading stops at the first character that does not fit, so "1e5" gives 1 because exponents
    // are not taken, and "1,5" gives 1 because the comma is not a decimal point. Blanks in front
    // are skipped.
    const std::pair<std::string, double> cases[] = {
        {"12", 12},         {"No", 0},     {"", 0},
        {"-1", -1},         {"+0.5", 0.5}, {".5", 0.5},
        {"7.", 7},          {"  3", 3},    {"12abc", 12},
        {"1e5", 1},         {"-", 0},      {".", 0},
        {"00012.50", 12.5}, {"0", 0},      {"  -2.25 x", -2.25},
        {"1,5", 1},         {"N", 0},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(read_number(text), expected) << text;
}

TEST(ReadNumber, BeyondTheRangeOfAReal) {
    // A 1 with 400 zeros is 1e400, above the largest double of about 1.8e308, so it becomes
    // infinity; the last case, 1e-401, is too small for any double and becomes 0.
    EXPECT_EQ(read_number("1" + std::string(400, '0')), std::numeric_limits<double>::infinity());
    EXPECT_EQ(read_number("-9" + std::string(400, '9')), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(read_number("0." + std::string(400, '0') + "1"), 0.0);
}

// Short texts take a quicker path than long ones; both must give the real
// nearest to the decimal, as the standard library's reading does.
TEST(ReadNumber, GivesTheNearestRealForEveryLengthOfDigits) {
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937_64 random{7};
    const auto digits = [&](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += static_cast<char>('0' + random() % 10);
        return text;
    };
    for (int i = 0; i < 50000; ++i) {
        // Up to 19 digits before the point and 25 after it, sometimes with three extra zeros in
        // front, give texts on both sides of the switch between the paths.
        const int whole = static_cast<int>(random() % 20);
        const int fraction = static_cast<int>(random() % 26);
        std::string text = (random() % 4 == 0 ? "000" : "") + digits(whole);
        // With no whole digits a point is added even when the fraction is empty, which can leave a
        // lone "."; the next line skips that, as it has no number to compare.
        if (fraction > 0 || whole == 0) text += "." + digits(fraction);
        if (text == ".") continue;
        double expected = 0;
        // The fixed format matches read_number in not taking exponents. The sign is tried
        // separately below, with the expected value negated.
        std::from_chars(text.data(), text.data() + text.size(), expected, std::chars_format::fixed);
        ASSERT_EQ(read_number(text), expected) << text;
        ASSERT_EQ(read_number("-" + text), -expected) << text;
    }
}

TEST(ReadSwitch, KeepsTheLowestEightBitsOfTheWholeNumber) {
    // The number is cut toward zero, clamped to 32 bits and then masked: 257 is 256 + 1 and leaves
    // 1, while -1 has all bits set and leaves 255. 4294967297 would leave 1 if it wrapped; clamped
    // to 2147483647, its low eight bits are all ones.
    const std::pair<std::string, int> cases[] = {
        {"1", 1},
        {"-1", 255},
        {"256", 0},
        {"257", 1},
        {"No", 0},
        {"", 0},
        {"0", 0},
        {"1.9", 1},
        {"-0.5", 0},
        {"255", 255},
        {"4294967297", 255},  // saturates to 2147483647
        {"-99999999999", 0},  // saturates to -2147483648
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(read_switch(text), expected) << text;
}

TEST(SaturatingInt32, CutsTowardZeroAndClamps) {
    // A plain C++ cast of NaN or of a real outside the range is undefined, so these inputs need
    // fixed answers: 0 for NaN and the nearer limit for the rest.
    const std::pair<double, std::int32_t> cases[] = {
        {30.9, 30},
        {-30.9, -30},
        {std::nan(""), 0},
        {1e300, std::numeric_limits<std::int32_t>::max()},
        {-1e300, std::numeric_limits<std::int32_t>::min()},
        {2147483647.9, std::numeric_limits<std::int32_t>::max()},
        {-2147483648.9, std::numeric_limits<std::int32_t>::min()},
        {-std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(saturating_int32(value), expected);
}

TEST(TextTests, BlankAndEquality) {
    EXPECT_TRUE(is_blank(""));
    EXPECT_TRUE(is_blank("   "));
    EXPECT_FALSE(is_blank(" x "));

    // Blanks are ignored at the end of the text but count in front, and case matters.
    EXPECT_TRUE(equals_trimmed("A", "A"));
    EXPECT_TRUE(equals_trimmed("A  ", "A"));
    EXPECT_FALSE(equals_trimmed(" A", "A"));
    EXPECT_FALSE(equals_trimmed("a", "A"));

    // Here the text is raised to upper case before comparing, so "n" matches "N". The whole text
    // must match, so "No" does not.
    EXPECT_TRUE(equals_trimmed_upper("n", "N"));
    EXPECT_TRUE(equals_trimmed_upper("N ", "N"));
    EXPECT_FALSE(equals_trimmed_upper(" N", "N"));
    EXPECT_FALSE(equals_trimmed_upper("No", "N"));
    EXPECT_FALSE(equals_trimmed_upper("", "N"));
}

}  // namespace
}  // namespace talvo::calc
