// JSON numbers: the fewest digits that read back as the same real, in the
// ECMAScript layout; nothing that is not valid JSON.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "standin/output/json_writer.h"

namespace {

using talvo::standin::append_json_number;

// The writer appends to the string it is given, so each value starts with an empty one.
std::string json_number(double value) {
    std::string text;
    append_json_number(text, value);
    return text;
}

TEST(JsonNumbers, AreTheShortestTextThatReadsBackAsTheSameReal) {
    const double kMax = std::numeric_limits<double>::max();
    const double kTiny = std::numeric_limits<double>::denorm_min();
    // The pairs around the layout limits matter most: 1e20 is written out in full and 1e21 with an
    // exponent, 0.000001 in full and 1e-7 with an exponent. Long whole numbers are filled up with
    // zeros after their significant digits, and minus zero keeps its sign.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {18088, "18088"},
        {50000, "50000"},
        {1000000.4, "1000000.4"},
        {6.25, "6.25"},
        {0.1 + 0.2, "0.30000000000000004"},
        {0, "0"},
        {-0.0, "-0"},
        {-12.5, "-12.5"},
        {1e300, "1e+300"},
        {1e-7, "1e-7"},
        {-2.5e-10, "-2.5e-10"},
        {1e21, "1e+21"},
        {1e100, "1e+100"},
        {100000, "100000"},
        {1e20, "100000000000000000000"},
        {0.000001, "0.000001"},
        {1.5e-6, "0.0000015"},
        {123456789012345680000.0, "123456789012345680000"},
        {kMax, "1.7976931348623157e+308"},
        {kTiny, "5e-324"},
        // Whole reals at and beyond 2^53, and just inside it.
        {9007199254740991.0, "9007199254740991"},
        {-9007199254740991.0, "-9007199254740991"},
        {9007199254740992.0, "9007199254740992"},
        {9007199254740994.0, "9007199254740994"},
        {18014398509481988.0, "18014398509481988"},
        {4503599627370495.5, "4503599627370495.5"},
        {-1, "-1"},
    };
    for (const auto& c : cases) {
        const std::string text = json_number(c.value);
        EXPECT_EQ(text, c.text);
        // On a failed read from_chars leaves this value alone, so the zero shows up as a mismatch
        // for every nonzero case.
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        // The sign is compared separately because -0.0 == 0.0 holds, and the equality below would
        // miss a lost minus.
        EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << text;
        EXPECT_EQ(back, c.value) << text;
    }
}

TEST(JsonNumbers, WriteRealsThatJsonCannotHoldAsNull) {
    // These are checked as text alone, since NaN equals nothing, itself included, and a round trip
    // could not be compared.
    EXPECT_EQ(json_number(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(json_number(-std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(json_number(std::numeric_limits<double>::quiet_NaN()), "null");
}

}  // namespace
