#include "standin/compare/amounts.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include "talvo/real_text.h"

namespace talvo::standin::compare {
namespace {

// Room for any real in plain decimal form: 309 integer digits, or 324
// decimals of the smallest one.
constexpr int kRoom = 400;

std::string_view real_text_of(double value, std::array<char, talvo::kRealTextMax>& text) noexcept {
    return {text.data(), talvo::real_text(value, text.data())};
}

// A real text as an integer and its decimals: "-5.000496" is -5000496 and 6.
// False when its digits, past any leading zeros, are more than 18 (a whole
// number of 10^18 and more).
struct Scaled {
    std::int64_t units = 0;
    int decimals = 0;
};
constexpr std::int64_t kMaxUnits = 999'999'999'999'999'999;  // 18 digits

bool scaled_of(std::string_view text, Scaled& out) noexcept {
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    std::int64_t units = 0;
    int digits = 0;
    int decimals = -1;  // none until the point
    for (const char c : text) {
        if (c == '.') {
            decimals = 0;
            continue;
        }
        if (c < '0' || c > '9') return false;
        if (decimals >= 0) ++decimals;
        if (units == 0 && c == '0') continue;  // leading zeros take no room
        if (++digits > 18) return false;
        units = units * 10 + (c - '0');
    }
    out = {negative ? -units : units, decimals < 0 ? 0 : decimals};
    return true;
}

// units * 10^-decimals, to 15 significant digits (half away from zero), as
// the nearest real.
double real_of(std::int64_t units, int decimals) noexcept {
    const bool negative = units < 0;
    auto magnitude = static_cast<std::uint64_t>(negative ? -units : units);
    int exponent = -decimals;
    constexpr std::uint64_t kFifteenDigits = 1'000'000'000'000'000;
    while (magnitude >= kFifteenDigits) {
        const std::uint64_t last = magnitude % 10;
        magnitude /= 10;
        ++exponent;
        // Half away from zero: the highest digit dropped decides alone.
        if (magnitude < kFifteenDigits && last >= 5) ++magnitude;
    }
    // "<15 digits>e<exponent>", read back as the nearest real.
    double value = 0;
    char text[32];
    const auto digits = std::to_chars(text, text + 20, magnitude);
    char* p = digits.ptr;
    *p++ = 'e';
    const auto power = std::to_chars(p, text + sizeof text, exponent);
    std::from_chars(text, power.ptr, value);
    return negative ? -value : value;
}

}  // namespace

int decimals_of(double value) noexcept {
    if (!std::isfinite(value) || value == std::trunc(value)) return 0;
    std::array<char, talvo::kRealTextMax> buffer;
    const std::string_view text = real_text_of(value, buffer);
    const std::size_t point = text.find('.');
    if (point == std::string_view::npos) return 0;
    const std::size_t decimals = text.size() - point - 1;
    return decimals >= kManyDecimals ? kManyDecimals : static_cast<int>(decimals);
}

double rounded(double value, int decimals) noexcept {
    if (decimals >= kManyDecimals || !std::isfinite(value)) return value;
    char text[kRoom + kManyDecimals];
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (written.ec != std::errc{}) return value;
    double result = value;
    const auto read = std::from_chars(text, written.ptr, result, std::chars_format::fixed);
    return read.ec == std::errc{} ? result : value;
}

double as_written(double value) noexcept {
    if (!std::isfinite(value)) return value;
    std::array<char, talvo::kRealTextMax> buffer;
    const std::string_view text = real_text_of(value, buffer);
    double result = value;
    std::from_chars(text.data(), text.data() + text.size(), result, std::chars_format::fixed);
    return result;
}

double difference(double x, double y) noexcept {
    if (x == y) return 0;
    if (!std::isfinite(x) || !std::isfinite(y)) return x - y;
    std::array<char, talvo::kRealTextMax> x_buffer;
    std::array<char, talvo::kRealTextMax> y_buffer;
    const std::string_view x_text = real_text_of(x, x_buffer);
    const std::string_view y_text = real_text_of(y, y_buffer);
    Scaled a;
    Scaled b;
    if (scaled_of(x_text, a) && scaled_of(y_text, b)) {
        // Both to the decimals of the one that shows more: exact while the
        // digits stay within 18.
        const int decimals = std::max(a.decimals, b.decimals);
        bool fits = true;
        for (Scaled* s : {&a, &b}) {
            for (; s->decimals < decimals && fits; ++s->decimals) {
                fits = s->units >= -kMaxUnits / 10 && s->units <= kMaxUnits / 10;
                if (fits) s->units *= 10;
            }
        }
        // Two numbers of 18 digits at most differ by less than 2^63.
        if (fits) return real_of(a.units - b.units, decimals);
    }
    // Digits beyond those 18: the reals as written, their difference
    // rounded to the decimals they show and then to 15 digits.
    const double shown =
        rounded(as_written(x) - as_written(y), std::max(decimals_of(x), decimals_of(y)));
    return as_written(shown);
}

}  // namespace talvo::standin::compare
