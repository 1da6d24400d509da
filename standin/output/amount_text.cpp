/*
 * Turns a real into plain decimal text without an exponent. shortest_digits takes apart the
 * scientific form that to_chars writes into sign, digits and decimal point position;
 * posted_amount_text lays those parts out again. Values that are not finite and whole values below
 * 2^53 are written before that step.
 */
#include "standin/output/amount_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace talvo::standin {

ShortestDigits shortest_digits(double value) noexcept {
    // "-d.ddde-XX": the shortest digits to_chars finds, and their order.
    char text[32];
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    const std::string_view form{text, static_cast<std::size_t>(written.ptr - text)};
    ShortestDigits shortest;
    shortest.negative = form.front() == '-';
    const std::size_t e = form.find('e');
    for (const char c : form.substr(0, e)) {
        if (c >= '0' && c <= '9') shortest.digits[static_cast<std::size_t>(shortest.count++)] = c;
    }
    const std::string_view exponent = form.substr(e + 1);
    int order = 0;
    // from_chars takes a minus sign but no plus sign, so a '+' is stepped over.
    std::from_chars(exponent.data() + (exponent.front() == '+' ? 1 : 0),
                    exponent.data() + exponent.size(), order);
    // The scientific form has one digit before its point, 0.d1d2... has none: 304.5 is
    // "3.045e+02", so the digits are 3045 and point is 3.
    shortest.point = order + 1;
    return shortest;
}

std::size_t posted_amount_text(double value, char* out) noexcept {
    if (!std::isfinite(value)) return real_text(value, out);
    // Most amounts are whole, and below 2^53 a whole real's shortest digits
    // are its own (-0 is 0): written as an integer, a third of the time.
    constexpr double kExactIntegers = 9007199254740992.0;
    if (value == std::trunc(value) && std::fabs(value) < kExactIntegers) {
        const auto integer = static_cast<std::int64_t>(value);
        return static_cast<std::size_t>(std::to_chars(out, out + kRealTextMax, integer).ptr - out);
    }
    char* p = out;
    const ShortestDigits shortest = shortest_digits(value);
    const std::string_view digits = shortest.text();
    const auto put = [&p](std::string_view text) { p = std::copy(text.begin(), text.end(), p); };
    const auto zeros = [&p](int count) { p = std::fill_n(p, count, '0'); };
    if (shortest.negative) *p++ = '-';
    // 0.05 has the digit 5 and point -1, which gives "0.", one zero and "5".
    if (shortest.point <= 0) {
        put("0.");
        zeros(-shortest.point);
        put(digits);
    } else if (shortest.point >= shortest.count) {
        // 1e21 has the digit 1 and point 22, so 21 zeros follow it.
        put(digits);
        zeros(shortest.point - shortest.count);
    } else {
        const auto point = static_cast<std::size_t>(shortest.point);
        put(digits.substr(0, point));
        *p++ = '.';
        put(digits.substr(point));
    }
    return static_cast<std::size_t>(p - out);
}

std::string posted_amount_text(double value) {
    std::array<char, kRealTextMax> text;
    return {text.data(), posted_amount_text(value, text.data())};
}

}  // namespace talvo::standin
