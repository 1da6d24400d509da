// The decimal views checked against an independent reference: the C
// library's correctly rounded "%.14e", rounded half away from zero by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "calc/decimal.h"

namespace talvo::calc {
namespace {

// The 15 significant digits and the exponent of the first, from printf.
struct Reference {
    bool negative;
    std::string digits;
    int exponent;
};

Reference reference_digits(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.14e", value);
    Reference r{text[0] == '-', {}, 0};
    const char* p = text + (r.negative ? 1 : 0);
    for (; *p != 'e'; ++p) {
        if (*p != '.') r.digits.push_back(*p);
    }
    r.exponent = std::atoi(p + 1);
    return r;
}

// Rounds the reference decimal half away from zero to `places` decimals and
// reads the result back with strtod.
double reference_rounded(double value, int places) {
    const Reference r = reference_digits(value);
    const int kept = r.exponent + 1 + places;
    if (kept >= 15) {
        const double whole =
            std::strtod((r.digits + "e" + std::to_string(r.exponent - 14)).c_str(), nullptr);
        return r.negative ? -whole : whole;
    }
    if (kept < 0) return 0;
    unsigned long long units =
        kept == 0 ? 0
                  : std::strtoull(r.digits.substr(0, static_cast<std::size_t>(kept)).c_str(),
                                  nullptr, 10);
    if (r.digits[static_cast<std::size_t>(kept)] >= '5') units += 1;
    if (units == 0) return 0;
    const double rounded =
        std::strtod((std::to_string(units) + "e-" + std::to_string(places)).c_str(), nullptr);
    return r.negative ? -rounded : rounded;
}

std::string reference_text_digits(double value) {
    Reference r = reference_digits(value);
    while (r.digits.size() > 1 && r.digits.back() == '0') r.digits.pop_back();
    return r.digits;
}

std::string text_digits(double value) {
    char out[kRealTextMax];
    std::string text{out, real_text(value, out)};
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    const std::size_t first = digits.find_first_not_of('0');
    digits.erase(0, first);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    return digits;
}

std::vector<double> sample_values() {
    std::mt19937_64 random{20241231};
    std::vector<double> values;
    std::uniform_real_distribution<double> unit{0, 1};
    for (int i = 0; i < 100000; ++i) {
        const double magnitude = std::pow(10.0, unit(random) * 36 - 18);
        values.push_back((i % 2 ? -1 : 1) * magnitude * (1 + unit(random)));
    }
    // Just around halves, where the decimal form decides.
    for (int i = 0; i < 20000; ++i) {
        const double whole = std::floor(std::pow(10.0, unit(random) * 15));
        double half = whole + 0.5;
        for (int k = i % 40; k > 0; --k) half = std::nextafter(half, i % 3 ? 1e300 : -1e300);
        values.push_back(half);
    }
    // Products like those the methods round.
    for (int i = 0; i < 20000; ++i) {
        values.push_back(std::floor(unit(random) * 1e7) *
                         (0.24 / 366 * std::floor(unit(random) * 40)));
    }
    // Exact binary values whose 16th digit is a 5 with nothing after it: a
    // tie at the 15th digit, which goes to the even digit.
    for (int i = 0; i < 5000; ++i) {
        const double scale = std::ldexp(1.0, -(i % 8));
        const double whole = std::floor(1e15 * (1 + 8 * unit(random))) * scale;
        values.push_back(whole + scale / 2);
        values.push_back(-(whole + scale / 2));
    }
    // Whole numbers of every length up to and past 15 digits.
    for (int i = 0; i < 20000; ++i) {
        const double whole = std::floor(std::pow(10.0, unit(random) * 17));
        values.push_back(i % 2 ? -whole : whole);
    }
    for (double v : {999999999999999.0, 1e15, 1e15 + 1, 9007199254740992.0, 9007199254740993.0}) {
        values.push_back(v);
        values.push_back(-v);
    }
    // Powers of ten and their neighbours, the powers of two around the edges
    // of 64-bit arithmetic, and the extremes of the reals.
    for (int e = -30; e <= 30; ++e) {
        const double power = std::pow(10.0, e);
        for (double v : {power, std::nextafter(power, 0.0), std::nextafter(power, 1e308), power * 5,
                         std::nextafter(power * 5, 0.0)}) {
            values.push_back(v);
        }
    }
    for (int e = 45; e <= 70; ++e) {
        const double power = std::ldexp(1.0, e);
        values.push_back(power);
        values.push_back(std::nextafter(power, 0.0));
        values.push_back(std::nextafter(power, 1e308));
    }
    for (double v : {std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                     std::numeric_limits<double>::denorm_min(), 1e-310, 1e300, 1e-300}) {
        values.push_back(v);
        values.push_back(-v);
    }
    return values;
}

TEST(DecimalReference, RoundingMatchesTheCorrectlyRoundedDecimal) {
    for (const int places : {0, 2, 8}) {
        for (double value : sample_values()) {
            ASSERT_EQ(round_to_places(value, places), reference_rounded(value, places))
                << std::hexfloat << value << " to " << places << " places";
        }
    }
}

TEST(DecimalReference, RealTextShowsTheCorrectlyRoundedFifteenDigits) {
    for (double value : sample_values()) {
        if (value == 0) continue;
        ASSERT_EQ(text_digits(value), reference_text_digits(value)) << std::hexfloat << value;
    }
}

}  // namespace
}  // namespace talvo::calc
