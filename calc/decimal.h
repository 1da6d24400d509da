// The module's decimal rounding, and the packed decimal that holds the rate
// WINT.
//
// A real's decimal value is its form rounded to 15 significant digits
// (core/digits15.h), the form its real text shows; every rounding starts from
// that form, so a real that shows as 0.5 rounds to 1 even when its binary
// value lies a hair below one half.
//
//   round_to_places(19672.13, 0) -> 19672;  round_to_places(-2.5, 0) -> -3
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/real_text.h"

namespace talvo::calc {

// The real text (core/real_text.h), which the stand-in host shares.
using talvo::kRealTextMax;
using talvo::real_text;

// mantissa x 10^exponent as the nearest real, when both factors are exact
// reals (a mantissa below 2^53, a power from 10^-22 to 10^22): then one
// product or quotient rounds correctly. Empty otherwise.
inline std::optional<double> exact_decimal(std::uint64_t mantissa, int exponent) noexcept {
    static constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr int kMaxExactPower = 22;
    if (mantissa >= (std::uint64_t{1} << 53) || exponent < -kMaxExactPower ||
        exponent > kMaxExactPower) {
        return std::nullopt;
    }
    const auto whole = static_cast<double>(mantissa);
    return exponent >= 0 ? whole * kExactPowers[exponent] : whole / kExactPowers[-exponent];
}

// Rounds the decimal value of `value` half away from zero to `places`
// decimals (0 to 15) and takes the result back as a real. A value whose
// decimal form has no digit below that place comes back as that form;
// NaN and infinities come back unchanged.
double round_to_places(double value, int places) noexcept;

// A packed decimal of 15 digits, 8 of them decimals: held as a count of 1e-8.
class PackedDecimal {
public:
    static constexpr std::int64_t kScale = 100'000'000;
    static constexpr std::int64_t kMaxUnits = 999'999'999'999'999;

    constexpr PackedDecimal() = default;

    // The decimal value of `value` rounded to 8 decimals. A value beyond 15
    // digits is held as the largest value of its sign; NaN as 0.
    static PackedDecimal from_real(double value) noexcept;

    constexpr std::int64_t units() const noexcept { return units_; }
    // The real nearest to the decimal value.
    double to_real() const noexcept;
    // 1 + the value, formed exactly in decimal and then taken as a real.
    double one_plus_to_real() const noexcept;

private:
    constexpr explicit PackedDecimal(std::int64_t units) : units_(units) {}
    std::int64_t units_ = 0;
};

}  // namespace talvo::calc
