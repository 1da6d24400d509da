/*
 * Decides whether scalars read from JSON can be stored as 32-bit numbers or dates, and turns keys,
 * values and stored dates back into text. Number checks use both the converted value and the
 * token's own characters, because conversion to a double can hide a fraction. Quoted texts, long
 * or unusual keys and printable text all pass through one escaping loop, so they share the same
 * escapes and the same way of cutting. The functions keep no state between calls; unfit numbers
 * and dates come back as an empty optional, not as an exception.
 */
#include "standin/run_file/run_file_values.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/dates.h"

namespace talvo::standin {
namespace {

// Longest text a message shows of a value, in bytes.
constexpr std::size_t kShownTextMax = 64;

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Whether a JSON number's text is a whole number: no digit but 0 behind
// its decimal point once the exponent has moved the point. Decided on the
// text, since 30.0000000000000001 reads as the real 30.
bool is_whole_number_text(std::string_view text) noexcept {
    // Worked example: 1.25e2 moves both fraction digits in front of the point and is whole (125),
    // while 1.25e1 leaves the 5 behind it and is not. The text is assumed to be a valid JSON
    // number, as no syntax is checked here.
    const std::size_t e = text.find_first_of("eE");
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = text.substr(e + 1);
        const bool negative = !digits.empty() && digits.front() == '-';
        // from_chars accepts a minus but no plus, so either sign is taken off here and the
        // negative one is put back after the limit is applied.
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
            digits.remove_prefix(1);
        // Past any text's length, an exponent only tells which way the point moves.
        constexpr long long kFar = std::numeric_limits<int>::max();
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
        // On overflow from_chars leaves exponent at 0, which would read a huge exponent as none at
        // all; the limit also keeps the negation below in range.
        if (error != std::errc{} || exponent > kFar) exponent = kFar;
        if (negative) exponent = -exponent;
    }
    std::string_view mantissa = text.substr(0, e);
    if (!mantissa.empty() && mantissa.front() == '-') mantissa.remove_prefix(1);
    const std::size_t point = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
    // The first `exponent` digits of the fraction move in front of the point;
    // with a negative exponent, the last digits of the whole part move behind it.
    for (std::size_t i = 0; i < fraction.size(); ++i) {
        if (static_cast<long long>(i) >= exponent && fraction[i] != '0') return false;
    }
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // whole.size() - i is the digit's place counted from the point, 1 for the last. For
        // 1200e-2 the places 2 and 1 move behind the point; both are 0, so the number is whole.
        if (static_cast<long long>(whole.size() - i) <= -exponent && whole[i] != '0') return false;
    }
    return true;
}

// The bytes of the UTF-8 sequence that starts `text`, or 0 when none does.
std::size_t utf8_sequence_length(std::string_view text) noexcept {
    // Reads the first byte unchecked, so the text must not be empty.
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return 0;
    // A sequence cut off by the end of the text counts as none, which also keeps the loop below
    // within bounds.
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
    }
    return length;
}

void append_hex_escape(std::string& out, const char* prefix, unsigned value, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += prefix;
    // Takes the highest four bits first and keeps leading zeros: 0xa0 with 4 digits gives 00a0.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xFu];
}

// The code point of a 2- or 3-byte sequence that a message would show as
// nothing or as a blank (a no-break or zero-width space, a byte order mark,
// a direction mark), or 0: such a character is shown escaped.
unsigned invisible_code_point(std::string_view sequence) noexcept {
    // Stays 0 for sequences of one or four bytes, which are therefore never reported as invisible.
    // The bytes C2 A0 give 2 << 6 | 0x20 = 0xA0, a no-break space.
    unsigned code = 0;
    if (sequence.size() == 2) {
        code = (static_cast<unsigned char>(sequence[0]) & 0x1Fu) << 6 |
               (static_cast<unsigned char>(sequence[1]) & 0x3Fu);
    } else if (sequence.size() == 3) {
        code = (static_cast<unsigned char>(sequence[0]) & 0x0Fu) << 12 |
               (static_cast<unsigned char>(sequence[1]) & 0x3Fu) << 6 |
               (static_cast<unsigned char>(sequence[2]) & 0x3Fu);
    }
    const bool invisible = (code >= 0x80 && code <= 0xA0) || code == 0xAD || code == 0x034F ||
                           code == 0x061C || code == 0x180E || (code >= 0x2000 && code <= 0x200F) ||
                           (code >= 0x2028 && code <= 0x202F) ||
                           (code >= 0x205F && code <= 0x206F) || code == 0x3000 || code == 0xFEFF;
    return invisible ? code : 0;
}

bool is_plain_key_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == ':' ||
           c == '_' || c == '-';
}

// Appends at most about `max` bytes of `text` with escapes; false when it had to cut.
bool append_escaped(std::string& out, std::string_view text, std::size_t max, bool in_quotes) {
    std::size_t i = 0;
    // The limit applies to input bytes and is tested only where a character starts, so a sequence
    // is never split: with a limit of 64, a three-byte character starting at byte 63 is still
    // shown whole. Escapes can make the output several times longer.
    while (i < text.size() && i < max) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (in_quotes && (c == '"' || c == '\\')) {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            append_hex_escape(out, "\\u", byte, 4);
        } else if (byte >= 0x80) {
            const std::size_t length = utf8_sequence_length(text.substr(i));
            if (length == 0) {
                // Only this one byte is consumed, by the increment at the end of the loop, so
                // decoding starts afresh at the next byte.
                append_hex_escape(out, "\\x", byte, 2);
            } else if (const unsigned code = invisible_code_point(text.substr(i, length));
                       code != 0) {
                append_hex_escape(out, "\\u", code, 4);
                i += length;
                continue;
            } else {
                out.append(text.substr(i, length));
                i += length;
                continue;
            }
        } else {
            out += c;
        }
        ++i;
    }
    return i >= text.size();
}

}  // namespace

std::string_view described(JsonKind kind) noexcept {
    switch (kind) {
        case JsonKind::Null:
            return "null";
        case JsonKind::Boolean:
            return "a boolean";
        case JsonKind::Number:
            return "a number";
        case JsonKind::String:
            return "a string";
        case JsonKind::Object:
            return "an object";
        case JsonKind::Array:
            return "an array";
    }
    return "a value";
}

// Integers of more than 53 significant bits may be rounded here.
double JsonNumber::as_real() const noexcept {
    switch (kind) {
        case Kind::Signed:
            return static_cast<double>(signed_value);
        case Kind::Unsigned:
            return static_cast<double>(unsigned_value);
        case Kind::Real:
            return real_value;
    }
    return 0;
}

std::optional<std::int32_t> JsonNumber::as_int32() const noexcept {
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    switch (kind) {
        case Kind::Signed:
            // The range is tested before the cast, which would otherwise quietly change the value.
            if (signed_value < kMin || signed_value > kMax) return std::nullopt;
            return static_cast<std::int32_t>(signed_value);
        case Kind::Unsigned:
            if (unsigned_value > static_cast<std::uint64_t>(kMax)) return std::nullopt;
            return static_cast<std::int32_t>(unsigned_value);
        case Kind::Real:
            // Both bounds are exact doubles, so the comparison decides before any conversion.
            if (!(real_value >= static_cast<double>(kMin) &&
                  real_value <= static_cast<double>(kMax)))
                return std::nullopt;
            // The double alone is not enough: 0.99999999999999999999 converts to exactly 1, yet
            // its token has digits behind the point and is refused.
            if (!is_whole_number_text(raw)) return std::nullopt;
            return static_cast<std::int32_t>(real_value);
    }
    return std::nullopt;
}

std::string JsonNumber::text() const {
    switch (kind) {
        case Kind::Signed:
            return std::to_string(signed_value);
        case Kind::Unsigned:
            return std::to_string(unsigned_value);
        case Kind::Real:
            break;
    }
    // A real is shown as it was written, since its double may differ from the token.
    std::string shown{raw.substr(0, kShownTextMax)};
    if (raw.size() > kShownTextMax) shown += "...";
    return shown;
}

std::string misfit_message(std::string_view text, std::size_t room) {
    // The room includes the terminating NUL, so a room of 8 is reported as 7.
    return "text of " + std::to_string(text.size()) + " bytes does not fit its room of " +
           std::to_string(room - 1);
}

std::optional<records::StoredDate> parse_date(std::string_view text) noexcept {
    // An empty text succeeds with a default StoredDate, so callers can tell "no date" from an
    // unusable text, which gives nullopt.
    if (text.empty()) return records::StoredDate{};
    // The fixed length makes every index used below valid.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto number = [&](std::size_t from, std::size_t count) -> std::optional<unsigned> {
        unsigned value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (!is_digit(text[i])) return std::nullopt;
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return value;
    };
    const auto year = number(0, 4);
    const auto month = number(5, 2);
    const auto day = number(8, 2);
    if (!year || !month || !day || *year < 1) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(*year)},
                                           std::chrono::month{*month}, std::chrono::day{*day}};
    // Rejects days the calendar lacks, such as 2023-02-29.
    if (!date.ok()) return std::nullopt;
    records::StoredDate stored;
    // The order is day, month, low byte of the year, high byte: 2024-03-15 becomes 0F 03 E8 07, as
    // 2024 is 0x07E8.
    stored.bytes = {static_cast<unsigned char>(*day), static_cast<unsigned char>(*month),
                    static_cast<unsigned char>(*year & 0xFFu),
                    static_cast<unsigned char>(*year >> 8)};
    return stored;
}

std::optional<std::string> iso_date(records::StoredDate stored) {
    const std::int32_t day_number = dates::day_number(stored);
    // Converting the day number back must give the same bytes; a stored value that does not
    // survive the round trip is not shown as a date.
    if (day_number == dates::kNoDate || dates::stored_date(day_number) != stored) {
        return std::nullopt;
    }
    const dates::CivilDate date = dates::civil_date(day_number);
    // Years 1 to 32767, in four digits at least; written by hand, as this
    // runs for every loan a run saves.
    char year[8];
    const char* year_end = std::to_chars(year, year + sizeof year, date.year).ptr;
    const auto digits = static_cast<std::size_t>(year_end - year);
    // Starts with the missing zeros: year 987 has three digits, so one zero goes in front and
    // gives 0987.
    std::string text(digits < 4 ? 4 - digits : 0, '0');
    text.append(year, digits);
    for (const unsigned part : {date.month, date.day}) {
        text += '-';
        text += static_cast<char>('0' + part / 10);
        text += static_cast<char>('0' + part % 10);
    }
    return text;
}

std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    const bool whole = append_escaped(out, text, kShownTextMax, true);
    out += '"';
    // The dots go outside the closing quote, so they cannot be mistaken for part of the value.
    if (!whole) out += "...";
    return out;
}

std::string printable(std::string_view text, std::size_t max) {
    std::string out;
    if (!append_escaped(out, text, max, false)) out += "...";
    return out;
}

void append_key(std::string& place, std::string_view key) {
    // A long key is shown cut, as a text is.
    bool plain = !key.empty() && key.size() <= kShownTextMax;
    for (const char c : key) plain = plain && is_plain_key_char(c);
    // Brackets and quotes keep a dot inside a key from looking like a step: after "loans", the key
    // "a.b" gives loans["a.b"], while "rate" gives loans.rate.
    if (!plain) {
        place += '[';
        place += quoted_text(key);
        place += ']';
        return;
    }
    if (!place.empty()) place += '.';
    place += key;
}

}  // namespace talvo::standin
