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

struct PowCase {
    double x;
    double y;
    double expected;
};

// x^(1/2), x^1 and x^2 are worked out by one operation, which must round as
// the general stages do at the ends of the range: a subnormal square root,
// a square that overflows, underflows into the subnormals or lies halfway.
TEST(CorrectlyRoundedPow, RootsAndSquaresRoundAtTheEndsOfTheRange) {
    const PowCase cases[] = {
        {2.25, 0.5, 1.5},
        {2.0, 0.5, 0x1.6a09e667f3bcdp+0},
        {0x1p-1074, 0.5, 0x1p-537},
        {0x1.fffffffffffffp+1023, 0.5, 0x1.fffffffffffffp+511},
        {0x1p-1074, 1.0, 0x1p-1074},
        {134217727.0, 2.0, 18014398241046528.0},  // 18014398241046529 is halfway: the even one
        {0x1p+512, 2.0, kInf},
        {0x1p-537, 2.0, 0x1p-1074},
        {0x1.8p-537, 2.0, 0x1p-1073},  // 2.25 least subnormals
        {0x1p-538, 2.0, 0.0},          // a quarter of the least subnormal
        {-3.0, 2.0, 9.0},
        {-3.0, 1.0, -3.0},
    };
    for (const PowCase& c : cases) {
        EXPECT_EQ(bits(correctly_rounded_pow(c.x, c.y)), bits(c.expected))
            << std::hexfloat << "pow(" << c.x << ", " << c.y << "), expected " << c.expected;
    }
}

// Powers within 2^-11 ulp of a rounding midpoint, where a first stage that
// misjudged its own error would round the wrong way: loan rates (1 + r)^(1/n)
// and near-1 bases with large exponents. Expected values from 100-digit
// decimal powers.
TEST(CorrectlyRoundedPow, RoundsPowersNearAMidpoint) {
    const PowCase cases[] = {
        {1.0 + 77 / 10000.0, 1.0 / 5, 0x1.00649db35c59ap+0},
        {1.0 + 348 / 10000.0, 1.0 / 46, 0x1.0030c11dab065p+0},
        {1.0 + 455 / 10000.0, 1.0 / 342, 0x1.000886e8a7f6dp+0},
        {1.0 + 540 / 10000.0, 1.0 / 236, 0x1.000e9b3563e04p+0},
        {1.0 + 679 / 10000.0, 1.0 / 298, 0x1.000e72f1f53e4p+0},
        {1.0 + 1071 / 10000.0, 1.0 / 63, 0x1.0069ecd2ef6e1p+0},
        {1.0 + 1155 / 10000.0, 1.0 / 107, 0x1.0042fb08795e9p+0},
        {1.0 + 1166 / 10000.0, 1.0 / 2, 0x1.0e836df14eef2p+0},
        {1.0 + 1218 / 10000.0, 1.0 / 290, 0x1.0019fa908a123p+0},
        {1.0 + 1274 / 10000.0, 1.0 / 92, 0x1.005579ead4014p+0},
        {1.0 + 1716 / 10000.0, 1.0 / 255, 0x1.0028b6e57c008p+0},
        {1.0 + 1806 / 10000.0, 1.0 / 217, 0x1.003228db5182ap+0},
        {1.0 + 1998 / 10000.0, 1.0 / 348, 0x1.0022500e77182p+0},
        {1.0 + 2280 / 10000.0, 1.0 / 58, 0x1.00e87bfdc9f59p+0},
        {0x1.34d5735e7a7bbp+0, 1.0 / 324, 0x1.0025f65d579e9p+0},
        {0x1.3c598c1b27f02p+1, 1.0 / 213, 0x1.0116fcc09dc45p+0},
        {0x1.6c1c835d217d3p+0, 1.0 / 248, 0x1.005d28dbf4f2bp+0},
        {0x1.49868715dd964p+1, 1.0 / 141, 0x1.01b8ff5ff8694p+0},
        {0x1.6580302a39d55p+1, 1.0 / 232, 0x1.0122c883ee5b0p+0},
        {0x1.c0a42e9a4edbdp+0, 1.0 / 382, 0x1.006052ede2ee1p+0},
        {0x1.25765384b6371p+1, 1.0 / 182, 0x1.012b7426a406dp+0},
        {0x1.ffa04445af44bp-1, -0x1.616df29790e41p+19, 0x1.fc9a95183586ap+762},
        {0x1.00770f05fa6dp+0, -0x1.26941cff7dd91p+18, 0x1.15af2f4c23957p-790},
        {0x1.ff12eedee3c7fp-1, -0x1.0adab20d5f0bcp+18, 0x1.99c66b391b630p+713},
    };
    for (const PowCase& c : cases) {
        EXPECT_EQ(bits(correctly_rounded_pow(c.x, c.y)), bits(c.expected))
            << std::hexfloat << "pow(" << c.x << ", " << c.y << "), expected " << c.expected;
    }
}

}  // namespace
}  // namespace talvo::calc
