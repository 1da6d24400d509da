/*
 * Checks decimal text, rounding and the packed rate against fixed cases. All three go by a value's
 * 15-significant-digit decimal form, not its exact binary value, so a number that shows as a half
 * rounds as one. Failure messages print the value in that same form.
 */
#include "calc/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace talvo::calc {
namespace {

// The buffer is not read as a terminated string; its length is what real_text returns.
std::string text_of(double value) {
    char out[kRealTextMax];
    return {out, real_text(value, out)};
}

TEST(RealText, PlainDecimalWithFifteenSignificantDigits) {
    // Digits past the fifteenth become zeros in large numbers, so 9007199254740993 ends in 990.
    // Small ones are written without an exponent, and a negative zero loses its sign.
    const std::pair<double, const char*> cases[] = {
        {50000, "50000"},
        {-30, "-30"},
        {999999999999999.0, "999999999999999"},
        {1e15, "1000000000000000"},
        {9007199254740993.0, "9007199254740990"},
        {0.24 / 366 * 30, "0.019672131147541"},
        {1000000.4, "1000000.4"},
        {0.0, "0"},
        {-0.0, "0"},
        {-2.5, "-2.5"},
        {0.1 + 0.2, "0.3"},
        {2.0 / 3, "0.666666666666667"},
        {1e20, "100000000000000000000"},
        {123456789012345678.0, "123456789012346000"},
        {1e-5, "0.00001"},
        {-1.5e-7, "-0.00000015"},
        {std::pow(1.24, 1.0 / 12) - 1, "0.0180875824835107"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(text_of(value), expected);
}

TEST(RealText, ExtremesAreWrittenOutInFull) {
    EXPECT_EQ(text_of(1e300), "1" + std::string(300, '0'));
    // The smallest real takes 2 + 323 + 15 = 340 characters, more than the 310 of the largest
    // negative one, so both ends are held against the buffer size.
    const std::string tiny = text_of(std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(tiny, "0." + std::string(323, '0') + "494065645841247");
    EXPECT_LE(text_of(-std::numeric_limits<double>::max()).size(), kRealTextMax);
    EXPECT_LE(tiny.size(), kRealTextMax);
}

// The value is first taken to 15 digits, then rounded: 0.49999999999999994 shows as 0.5 and gives
// 1. For the same reason 1234567890123456789 comes back as 1234567890123460000 although it is
// whole already.
TEST(RoundToPlaces, WholeUnitsHalfAwayFromZeroOnTheDecimalValue) {
    const std::pair<double, double> cases[] = {
        {19672.131147541, 19672},
        {0.5, 1},
        {-0.5, -1},
        {2.5, 3},
        {-2.5, -3},
        {0.49999999999999994, 1},  // shows as 0.5
        {1000000.5, 1000001},
        {1000000.4, 1000000},
        {-200.4, -200},
        {0.3, 0},
        {-0.3, 0},
        {1.5e-10, 0},
        {123456789012345.6, 123456789012346},
        {1e20, 1e20},
        {1234567890123456789.0, 1234567890123460000.0},
        // Either side of the band around one half that the grid step decides.
        {0.39, 0},
        {0.61, 1},
        {1000000.39, 1000000},
        {1000000.61, 1000001},
        {12345678.499999999, 12345679},  // shows as 12345678.5
        {99999999999999.5, 1e14},
        {9999999.5, 10000000},
        {10000000.5, 10000001},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(round_to_places(value, 0), expected) << text_of(value);
    }
    // NaN compares unequal to itself, so it needs isnan; infinity passes through and can be
    // compared.
    EXPECT_TRUE(std::isnan(round_to_places(std::nan(""), 0)));
    EXPECT_EQ(round_to_places(-std::numeric_limits<double>::infinity(), 0),
              -std::numeric_limits<double>::infinity());
}

TEST(RoundToPlaces, EightDecimals) {
    EXPECT_EQ(round_to_places(1.123456789 / 100, 8), 0.01123457);
    EXPECT_EQ(round_to_places(0.000000005, 8), 0.00000001);
    EXPECT_EQ(round_to_places(0.0000000049, 8), 0);
}

// One unit is 0.00000001, so 0.24 is 24,000,000 units. The limit is fifteen nines; 1e7 would need
// a sixteenth digit and is held at the limit, as infinity is, while NaN becomes 0. 0.500000005 is
// 50,000,000.5 units and goes up, 0.5000000049 is 50,000,000.49 and does not.
TEST(PackedDecimal, HoldsTheRateExactlyInHundredMillionths) {
    const std::pair<double, std::int64_t> cases[] = {
        {0.24, 24'000'000},
        {1.123456789 / 100, 1'123'457},
        {-0.015, -1'500'000},
        {9999999.99999999, PackedDecimal::kMaxUnits},
        {1e7, PackedDecimal::kMaxUnits},  // beyond 15 digits: largest of its sign
        {-5e12, -PackedDecimal::kMaxUnits},
        {std::numeric_limits<double>::infinity(), PackedDecimal::kMaxUnits},
        {std::nan(""), 0},
        {0.000000004, 0},
        // Halves of a unit, which the 15-digit form decides: away from zero.
        {0.123456785, 12'345'679},
        {-0.123456785, -12'345'679},
        {0.000000005, 1},
        {0.5000000049, 50'000'000},
        {0.500000005, 50'000'001},
        {0.99999999999, 100'000'000},
    };
    for (const auto& [value, units] : cases) {
        EXPECT_EQ(PackedDecimal::from_real(value).units(), units) << text_of(value);
    }
}

// The comparisons are exact: 24,000,000 units plus 100,000,000 for the one must give the very
// double written 1.24. A default value is zero, so one plus it is 1.
TEST(PackedDecimal, OnePlusIsFormedInDecimal) {
    EXPECT_EQ(PackedDecimal::from_real(0.24).one_plus_to_real(), 1.24);
    EXPECT_EQ(PackedDecimal::from_real(0.24).to_real(), 0.24);
    EXPECT_EQ(PackedDecimal::from_real(0.01123457).one_plus_to_real(), 1.01123457);
    EXPECT_EQ(PackedDecimal{}.one_plus_to_real(), 1.0);
}

}  // namespace
}  // namespace talvo::calc
