// The digits of a posted amount, the same in every output: the shortest
// text that reads back as the same 8-byte real, in plain decimal form.
//
//   posted_amount_text(2634619.547119)      -> "2634619.547119"
//   posted_amount_text(304.6862279999999)   -> "304.6862279999999"
//   posted_amount_text(1e21)                -> "1000000000000000000000"
//   posted_amount_text(-0.0)                -> "0"
//
// What is not finite is written as the real text writes it ("nan", "inf").
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/real_text.h"

namespace talvo::standin {

// The shortest digits of a finite real other than 0: value = ±0.d1d2...dn
// × 10^point.
struct ShortestDigits {
    bool negative = false;
    std::array<char, 17> digits{};  // a real never needs more than 17
    int count = 0;
    int point = 0;

    std::string_view text() const noexcept {
        return {digits.data(), static_cast<std::size_t>(count)};
    }
};

// `value` must be finite and other than 0.
ShortestDigits shortest_digits(double value) noexcept;

// Writes the text of `value` into `out`, which has room for kRealTextMax
// characters (no NUL), and returns its length.
std::size_t posted_amount_text(double value, char* out) noexcept;
std::string posted_amount_text(double value);

}  // namespace talvo::standin
