#include "calc/text_number.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "calc/decimal.h"

namespace talvo::calc {
namespace {

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// The digits of a number text while they fit 15 significant digits, which
// with its power of ten make an exact decimal (see exact_decimal): the value
// from_chars gives, at a fraction of its cost.
struct ShortDecimal {
    static constexpr int kMaxDigits = 15;
    // Past the powers exact_decimal takes, the count need not grow further,
    // so it stays in range whatever the length of the text.
    static constexpr int kMaxFractionCount = 23;

    std::uint64_t mantissa = 0;
    int significant_digits = 0;  // from the first nonzero digit on, up to one past 15
    int fraction_digits = 0;

    void add(char digit) noexcept {
        if (significant_digits > kMaxDigits || (significant_digits == 0 && digit == '0')) return;
        if (++significant_digits <= kMaxDigits) {
            mantissa = mantissa * 10 + static_cast<unsigned>(digit - '0');
        }
    }
    void add_fraction(char digit) noexcept {
        add(digit);
        if (fraction_digits < kMaxFractionCount) ++fraction_digits;
    }
    std::optional<double> value() const noexcept {
        if (significant_digits > kMaxDigits) return std::nullopt;
        return exact_decimal(mantissa, -fraction_digits);
    }
};

}  // namespace

double read_number(std::string_view text) noexcept {
    // Most settings are a few plain digits and nothing else: below 10^15 they
    // are exact as a real, the value the general reading gives.
    if (!text.empty() && text.size() <= static_cast<std::size_t>(ShortDecimal::kMaxDigits)) {
        std::uint64_t whole = 0;
        std::size_t at = 0;
        for (; at < text.size(); ++at) {
            const auto digit = static_cast<unsigned>(static_cast<unsigned char>(text[at]) - '0');
            if (digit > 9) break;
            whole = whole * 10 + digit;
        }
        if (at == text.size()) return static_cast<double>(whole);
    }

    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = (text[i++] == '-');

    const std::size_t start = i;
    bool any_digit = false;
    bool significant = false;  // a nonzero digit before the point
    ShortDecimal digits;
    while (i < text.size() && is_digit(text[i])) {
        significant = significant || text[i] != '0';
        any_digit = true;
        digits.add(text[i]);
        ++i;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) {
            any_digit = true;
            digits.add_fraction(text[i]);
            ++i;
        }
    }
    if (!any_digit) return 0.0;
    if (const std::optional<double> value = digits.value()) return negative ? -*value : *value;

    double value = 0.0;
    const auto [ptr, ec] =
        std::from_chars(text.data() + start, text.data() + i, value, std::chars_format::fixed);
    if (ec == std::errc::result_out_of_range) {
        // Too large when digits stand before the point, else too small.
        value = significant ? std::numeric_limits<double>::infinity() : 0.0;
    }
    (void)ptr;
    return negative ? -value : value;
}

std::int32_t saturating_int32(double value) noexcept {
    if (std::isnan(value)) return 0;
    constexpr double kLow = -2147483648.0;
    constexpr double kHigh = 2147483647.0;
    if (value <= kLow) return std::numeric_limits<std::int32_t>::min();
    if (value >= kHigh) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);  // in range: cut toward zero
}

std::uint8_t read_switch(std::string_view text) noexcept {
    const std::int32_t whole = saturating_int32(read_number(text));
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(whole) & 0xFFu);
}

}  // namespace talvo::calc
