// Decimal views of 8-byte reals: the real text of trace lines, decimal
// rounding, and the packed decimal that holds the rate WINT.
//
// A real's decimal value is its form rounded to 15 significant digits; every
// rounding starts from that form, so a real that shows as 0.5 rounds to 1 even
// when its binary value lies a hair below one half.
//
//   real_text(50000)            -> "50000"
//   real_text(0.24 / 366 * 30)  -> "0.019672131147541"
//   real_text(1e20)             -> "100000000000000000000"  (never an exponent)
//   round_to_places(19672.13, 0) -> 19672;  round_to_places(-2.5, 0) -> -3
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvo::calc {

// Longest real text: a subnormal written out in full, with room to spare.
inline constexpr std::size_t kRealTextMax = 352;

// Writes the real text of `value` (no NUL) and returns its length: plain
// decimal, 15 significant digits, no trailing zeros, "0" for either zero,
// "nan", "inf", "-inf".
std::size_t real_text(double value, char* out) noexcept;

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
