#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <string>

#include "calc/power.h"

namespace talvo::calc {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::uint64_t bits(double v) {
    return std::bit_cast<std::uint64_t>(v);
}

// Each line: x, y and the double nearest to the exact x^y, as hex floats, then
// "# kind". Written by tests/data/power/make_cases.py from 80-digit decimal
// powers, midpoints settled with exact fractions.
TEST(CorrectlyRoundedPow, MatchesEveryReferenceCaseBitForBit) {
    std::ifstream in(TALVO_TEST_DATA_DIR "/power/cases.txt");
    ASSERT_TRUE(in) << "missing power/cases.txt";
    std::map<std::string, int> kinds;
    int mismatches = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const char* p = line.c_str();
        char* end = nullptr;
        const double x = std::strtod(p, &end);
        const double y = std::strtod(end, &end);
        const double expected = std::strtod(end, &end);
        const std::string kind = line.substr(line.find('#') + 2);
        ++kinds[kind];
        const double got = correctly_rounded_pow(x, y);
        if (bits(got) != bits(expected)) {
            ++mismatches;
            ADD_FAILURE() << kind << ": pow(" << std::hexfloat << x << ", " << y << ") gave " << got
                          << ", expected " << expected;
        }
    }
    EXPECT_EQ(mismatches, 0);
    int total = 0;
    for (const auto& [kind, count] : kinds) total += count;
    EXPECT_GE(total, 2900);
    for (const char* kind : {"worked", "module", "root", "whole", "tie", "exact", "edge",
                             "subnormal", "hard", "settle"})
        EXPECT_GT(kinds[kind], 0) << "no case of kind " << kind;
}

struct SpecialCase {
    double x;
    double y;
    double expected;  // NaN: any NaN
};

// The results C's pow gives for zeros, infinities, NaNs and negative bases.
TEST(CorrectlyRoundedPow, GivesCsSpecialValues) {
    const SpecialCase cases[] = {
        {kNaN, 0.0, 1.0},
        {kNaN, -0.0, 1.0},
        {1.0, kNaN, 1.0},
        {1.0, kInf, 1.0},
        {-1.0, kInf, 1.0},
        {-1.0, -kInf, 1.0},
        {0.0, -3.0, kInf},
        {-0.0, -3.0, -kInf},
        {-0.0, -2.0, kInf},
        {0.0, -0.5, kInf},
        {-0.0, -kInf, kInf},
        {0.0, 3.0, 0.0},
        {-0.0, 3.0, -0.0},
        {-0.0, 2.0, 0.0},
        {-0.0, 0.5, 0.0},
        {0.5, -kInf, kInf},
        {2.0, -kInf, 0.0},
        {0.5, kInf, 0.0},
        {2.0, kInf, kInf},
        {-kInf, -3.0, -0.0},
        {-kInf, -2.0, 0.0},
        {-kInf, 3.0, -kInf},
        {-kInf, 2.0, kInf},
        {kInf, -1.0, 0.0},
        {kInf, 0.5, kInf},
        {-8.0, 1.0 / 3, kNaN},
        {-2.0, 0.5, kNaN},
        {kNaN, 1.0, kNaN},
        {2.0, kNaN, kNaN},
        {-2.0, 3.0, -8.0},
        {-2.0, -1.0, -0.5},
        {-2.0, 2.0, 4.0},
        {-3.0, 33.0, -5559060566555523.0},
        {-10.0, 309.0, -kInf},
        {-10.0, 310.0, kInf},
        {-10.0, -323.0, -0x0.0000000000002p-1022},
        {-10.0, -325.0, -0.0},
        {-0.5, 1074.0, 0x0.0000000000001p-1022},
        {-1.0, 1e300, 1.0},
        {-1.0, -3.0, -1.0},
    };
    for (const SpecialCase& c : cases) {
        const double got = correctly_rounded_pow(c.x, c.y);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got)) << "pow(" << c.x << ", " << c.y << ") gave " << got;
        } else {
            EXPECT_EQ(bits(got), bits(c.expected))
                << "pow(" << c.x << ", " << c.y << ") gave " << got << ", expected " << c.expected;
        }
    }
}

}  // namespace
}  // namespace talvo::calc
