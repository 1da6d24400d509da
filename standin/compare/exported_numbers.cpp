#include "standin/compare/exported_numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "standin/run_file/run_file_values.h"

namespace talvo::standin::compare {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The decimal mark of `text` when the format leaves it to the file.
char decimal_mark_of(std::string_view text, const NumberFormat& format, char separator) {
    if (format.decimal) return *format.decimal;
    if (format.thousands == '.') return ',';
    if (format.thousands == ',') return '.';
    if (separator == ';' && text.find(',') != text.npos) return ',';
    return '.';
}

// Whether the whole part `digits` with thousands marks at `marks` (their
// places in it) is grouped in threes.
bool grouped_in_threes(std::size_t digits, std::string_view marks_at) {
    // marks_at holds, for each mark, the digits seen before it.
    std::size_t previous = 0;
    for (std::size_t k = 0; k < marks_at.size(); ++k) {
        const auto before = static_cast<std::size_t>(static_cast<unsigned char>(marks_at[k]));
        const std::size_t group = before - previous;
        if (k == 0 ? (group < 1 || group > 3) : group != 3) return false;
        previous = before;
    }
    return marks_at.empty() || digits - previous == 3;
}

// Whether a number that from_chars found out of range is below the least
// real rather than beyond the largest: its first significant digit stands
// left of the decimal point or right of it, once the exponent is counted.
bool below_every_real(std::string_view number) {
    const std::size_t e = number.find_first_of("eE");
    const std::string_view mantissa = number.substr(0, e);
    long long exponent = 0;
    if (e != number.npos) {
        std::string_view digits = number.substr(e + 1);
        const bool negative = !digits.empty() && digits[0] == '-';
        if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
        for (const char c : digits) {
            if (exponent < 1000000) exponent = exponent * 10 + (c - '0');  // far past any real
        }
        if (negative) exponent = -exponent;
    }
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == mantissa.npos) return true;
    // The power of ten of the first significant digit.
    const long long place = first < point ? static_cast<long long>(point - first) - 1
                                          : -static_cast<long long>(first - point);
    return place + exponent < 0;
}

}  // namespace

DecimalReal read_decimal_real(std::string_view text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars takes no plus sign.
    if (begin != end && *begin == '+' && end - begin > 1 && begin[1] != '-' && begin[1] != '+') {
        ++begin;
    }
    double value = 0;
    const auto read = std::from_chars(begin, end, value, std::chars_format::general);
    if (read.ptr != end || (read.ec != std::errc{} && read.ec != std::errc::result_out_of_range)) {
        return {};
    }
    if (read.ec == std::errc::result_out_of_range) {
        const std::string_view unsigned_text{
            begin[0] == '-' ? begin + 1 : begin,
            static_cast<std::size_t>(end - begin) - (begin[0] == '-' ? 1 : 0)};
        if (!below_every_real(unsigned_text)) return {std::nullopt, true};
        return {begin[0] == '-' ? -0.0 : 0.0, false};
    }
    if (!std::isfinite(value)) return {};  // "inf", "nan": no numbers of a payroll
    return {value, false};
}

std::optional<char> decimal_mark_named(std::string_view name) {
    if (name == "," || name == ".") return name[0];
    return std::nullopt;
}

std::optional<char> thousands_mark_named(std::string_view name) {
    if (name == "," || name == "." || name == " ") return name[0];
    if (name == "none") return '\0';
    return std::nullopt;
}

ExportedNumber read_exported_number(std::string_view text, const NumberFormat& format,
                                    char separator) {
    const auto shown = [text] { return quoted_text(text); };
    const char decimal = decimal_mark_of(text, format, separator);
    const char thousands = format.thousands;
    if (!format.decimal && thousands == '\0' && separator == ';' && decimal == ',' &&
        text.find('.') != text.npos) {
        return {0, "a decimal comma and a point: " + shown()};
    }
    // The number as from_chars reads it: marks dropped, a point for decimals.
    // Most numbers are short: their plain form, never longer than the
    // text, is made on the stack (a million rows read a million of them).
    char on_stack[64];
    std::string on_heap;
    if (text.size() > sizeof on_stack) on_heap.resize(text.size());
    char* const plain = text.size() > sizeof on_stack ? on_heap.data() : on_stack;
    std::size_t length = 0;
    std::string marks_at;  // digits of the whole part before each thousands mark
    std::size_t whole_digits = 0;
    bool in_whole = true;
    bool bad_marks = false;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (in_whole && is_digit(c)) {
            ++whole_digits;
        } else if (in_whole && thousands != '\0' && c == thousands) {
            const bool between_digits =
                k > 0 && is_digit(text[k - 1]) && k + 1 < text.size() && is_digit(text[k + 1]);
            if (!between_digits || whole_digits > 255) bad_marks = true;
            marks_at.push_back(static_cast<char>(static_cast<unsigned char>(whole_digits)));
            continue;
        } else if (c == decimal) {
            in_whole = false;
            plain[length++] = '.';
            continue;
        } else if (c == 'e' || c == 'E') {
            in_whole = false;
        } else if (c == '.' || c == ',') {
            return {0, "not a number: " + shown()};
        }
        plain[length++] = c;
    }
    if (bad_marks || !grouped_in_threes(whole_digits, marks_at)) {
        return {0, "thousands not marked in groups of three: " + shown()};
    }
    const DecimalReal real = read_decimal_real(std::string_view{plain, length});
    if (real.beyond) return {0, "beyond the range of a real: " + shown()};
    if (!real.value) return {0, "not a number: " + shown()};
    return {*real.value, {}};
}

}  // namespace talvo::standin::compare
