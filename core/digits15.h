// The 15-digit form of a real: its decimal value, from which the real text
// and every decimal rounding of the module start, so that a real that shows
// as 0.5 also rounds as 0.5.
#pragma once

namespace talvo::decimal_form {

inline constexpr int kDigits = 15;

// A finite nonzero real as 15 significant digits: value = 0.d1..d15 x 10^(exponent + 1).
struct Digits15 {
    bool negative;
    char digit[kDigits];  // '0'..'9', digit[0] != '0'
    int exponent;         // of the first digit
};

// The 15-digit form of a finite nonzero `value`, rounded to nearest with ties
// to even as the C library does.
Digits15 digits15(double value) noexcept;

}  // namespace talvo::decimal_form
