// The decimal views checked against an independent reference: the C
// library's correctly rounded "%.14e", rounded half away from zero by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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

// Rounds the reference decimal half away from zero to whole units.
double reference_units(double value) {
    const Reference r = reference_digits(value);
    const int kept = r.exponent + 1;
    if (kept >= 15) {
        const double whole =
            std::strtod((r.digits + "e" + std::to_string(r.exponent - 14)).c_str(), nullptr);
        return r.negative ? -whole : whole;
    }
    if (kept < 0) return 0;
    double units =
        kept == 0
            ? 0
            : std::strtod(r.digits.substr(0, static_cast<std::size_t>(kept)).c_str(), nullptr);
    if (r.digits[static_cast<std::size_t>(kept)] >= '5') units += 1;
    return units == 0 ? 0 : (r.negative ? -units : units);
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
    return values;
}

TEST(DecimalReference, WholeUnitRoundingMatchesTheCorrectlyRoundedDecimal) {
    for (double value : sample_values()) {
        ASSERT_EQ(round_to_places(value, 0), reference_units(value)) << std::hexfloat << value;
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
