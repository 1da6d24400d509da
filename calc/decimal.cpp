#include "calc/decimal.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/digits15.h"

namespace talvo::calc {
namespace {

using decimal_form::digits15;
using decimal_form::Digits15;
using decimal_form::kDigits;

// A decimal as an integer mantissa and a power of ten.
struct Scaled {
    bool negative;
    std::uint64_t mantissa;
    int exponent;
};

// The 15-digit form rounded half away from zero at 10^-places; when the form
// has no digit below that place it is returned whole.
Scaled round_scaled(const Digits15& d, int places) noexcept {
    const int kept = d.exponent + 1 + places;  // digits at or above 10^-places
    if (kept >= kDigits) {
        std::uint64_t m = 0;
        for (char c : d.digit) m = m * 10 + static_cast<unsigned>(c - '0');
        return {d.negative, m, d.exponent - (kDigits - 1)};
    }
    if (kept < 0) return {d.negative, 0, -places};
    std::uint64_t m = 0;
    for (int i = 0; i < kept; ++i) m = m * 10 + static_cast<unsigned>(d.digit[i] - '0');
    if (d.digit[kept] >= '5') ++m;
    return {d.negative, m, -places};
}

double to_real(const Scaled& s) noexcept {
    if (s.mantissa == 0) return 0.0;
    if (const std::optional<double> exact = exact_decimal(s.mantissa, s.exponent)) {
        return s.negative ? -*exact : *exact;
    }
    // "-<20 digits>e-<11 digits>" at the most.
    char text[48];
    char* const end = text + sizeof text;
    char* p = text;
    if (s.negative) *p++ = '-';
    const auto mantissa = std::to_chars(p, end - 16, s.mantissa);
    if (mantissa.ec != std::errc{}) return 0.0;
    p = mantissa.ptr;
    *p++ = 'e';
    const auto exponent = std::to_chars(p, end, s.exponent);
    if (exponent.ec != std::errc{}) return 0.0;
    double value = 0;
    if (std::from_chars(text, exponent.ptr, value).ec == std::errc::result_out_of_range) {
        // Only a decimal above the largest real gets here (smaller ones round
        // to 0 before): read back, it is an infinity, as strtod gives.
        const double infinity = std::numeric_limits<double>::infinity();
        return s.negative ? -infinity : infinity;
    }
    return value;
}

// The step of the 15-digit grid at a magnitude below 10^14: 10^(e - 14) for
// 10^e <= magnitude, and 10^-15 below 1; each step the product of 10^-15 and
// tens, as a loop multiplying by ten would form it.
constexpr std::array<double, 15> kGridSteps = [] {
    std::array<double, 15> steps{};
    double step = 1e-15;
    for (double& s : steps) {
        s = step;
        step *= 10;
    }
    return steps;
}();

double grid_step(double magnitude) noexcept {
    // The count of the powers of ten 1, 10, ..., 10^13 at or below the
    // magnitude, found by halves; 10^14 lies above every magnitude asked.
    static constexpr double kTens[15] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6, 1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14};
    std::size_t count = magnitude >= kTens[7] ? 8 : 0;
    if (magnitude >= kTens[count + 3]) count += 4;
    if (magnitude >= kTens[count + 1]) count += 2;
    if (magnitude >= kTens[count]) count += 1;
    return kGridSteps[count];
}

// Whole-unit rounding straight from the real where its 15-digit form cannot
// lie on the other side of a half: that form is within half a grid step of
// the value, so a fraction farther than a whole step from .5 decides alike.
// Returns false when the exact decimal path must decide.
bool round_to_units_directly(double value, double& rounded) noexcept {
    const double magnitude = std::fabs(value);
    if (!(magnitude < 1e14)) return false;
    const double whole = std::floor(magnitude);
    const double fraction = magnitude - whole;  // exact below 2^52
    double units;
    // Below 10^14 the step is at most 0.1, so a fraction outside 0.39 to 0.61
    // decides without it.
    constexpr double kFarBelowHalf = 0.39;
    constexpr double kFarAboveHalf = 0.61;
    if (fraction > kFarAboveHalf) {
        units = whole + 1;
    } else if (fraction < kFarBelowHalf) {
        units = whole;
    } else if (const double step = grid_step(magnitude); fraction > 0.5 + step) {
        units = whole + 1;
    } else if (fraction < 0.5 - step) {
        units = whole;
    } else {
        return false;
    }
    rounded = units == 0 ? 0.0 : (value < 0 ? -units : units);
    return true;
}

}  // namespace

double round_to_places(double value, int places) noexcept {
    if (!std::isfinite(value) || value == 0) return value;
    double rounded;
    if (places == 0 && round_to_units_directly(value, rounded)) return rounded;
    return to_real(round_scaled(digits15(value), places));
}

PackedDecimal PackedDecimal::from_real(double value) noexcept {
    if (std::isnan(value) || value == 0) return PackedDecimal{};
    // Below 1 the 15-digit form lies within 5e-16 of the value and the product
    // with 10^8 within 2e-8 of the exact one, so a fraction farther than 1e-6
    // from one half rounds as that form does (rates are such fractions).
    const double magnitude = std::fabs(value);
    if (magnitude < 1) {
        const double scaled = magnitude * static_cast<double>(kScale);
        const double whole = std::floor(scaled);
        const double fraction = scaled - whole;  // exact below 2^52
        constexpr double kMargin = 1e-6;
        if (fraction < 0.5 - kMargin || fraction > 0.5 + kMargin) {
            const std::int64_t units = static_cast<std::int64_t>(whole) + (fraction > 0.5 ? 1 : 0);
            return PackedDecimal{value < 0 ? -units : units};
        }
    }
    if (std::isinf(value)) return PackedDecimal{value < 0 ? -kMaxUnits : kMaxUnits};
    const Scaled s = round_scaled(digits15(value), 8);
    // Units = mantissa x 10^(exponent + 8); more than 15 digits saturates.
    std::uint64_t units = s.mantissa;
    for (int e = s.exponent + 8; e > 0 && units <= static_cast<std::uint64_t>(kMaxUnits); --e) {
        units *= 10;
    }
    const auto held = static_cast<std::int64_t>(
        units > static_cast<std::uint64_t>(kMaxUnits) ? kMaxUnits : units);
    return PackedDecimal{s.negative ? -held : held};
}

double PackedDecimal::to_real() const noexcept {
    return static_cast<double>(units_) / static_cast<double>(kScale);
}

double PackedDecimal::one_plus_to_real() const noexcept {
    // Both operands are below 2^53, so they are exact and the quotient is the
    // real nearest to the decimal 1 + value.
    return static_cast<double>(kScale + units_) / static_cast<double>(kScale);
}

}  // namespace talvo::calc
