/*
 * Writes a double as plain decimal text into the caller's buffer. Special values and whole numbers
 * below 10^15 return early; the rest go through digits15, which takes only finite nonzero input,
 * so those tests come first. The exponent then places the decimal point.
 */
#include "core/real_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/digits15.h"

namespace {

std::size_t copy(const char* text, char* out) noexcept {
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return n;
}

}  // namespace

std::size_t talvo::real_text(double value, char* out) noexcept {
    using namespace decimal_form;
    if (std::isnan(value)) return copy("nan", out);
    if (std::isinf(value)) return copy(value < 0 ? "-inf" : "inf", out);
    if (value == 0) return copy("0", out);
    // A whole number below 10^15 has at most 15 digits: it is its own
    // 15-digit form, written as it is.
    if (std::fabs(value) < 1e15) {
        // The range test keeps this cast defined; it drops a fraction, so 2.5 becomes 2 and fails
        // the comparison.
        const auto whole = static_cast<std::int64_t>(value);
        if (static_cast<double>(whole) == value) {
            return static_cast<std::size_t>(std::to_chars(out, out + kRealTextMax, whole).ptr -
                                            out);
        }
    }

    const Digits15 d = digits15(value);
    int significant = kDigits;
    while (significant > 1 && d.digit[significant - 1] == '0') --significant;

    char* p = out;
    if (d.negative) *p++ = '-';
    if (d.exponent < 0) {
        *p++ = '0';
        *p++ = '.';
        // 0.00123 has exponent -3, so two zeros go before 123.
        for (int i = -1; i > d.exponent; --i) *p++ = '0';
        std::memcpy(p, d.digit, static_cast<std::size_t>(significant));
        p += significant;
    } else {
        const int integer_digits = d.exponent + 1;
        // Trimmed zeros before the point must be put back: 1e20 keeps one digit but has 21 integer
        // places, so 20 zeros follow.
        for (int i = 0; i < integer_digits; ++i) *p++ = i < significant ? d.digit[i] : '0';
        if (significant > integer_digits) {
            *p++ = '.';
            std::memcpy(p, d.digit + integer_digits,
                        static_cast<std::size_t>(significant - integer_digits));
            p += significant - integer_digits;
        }
    }
    return static_cast<std::size_t>(p - out);
}
