/*
 * Appends JSON text to a string that the caller owns. Values pass through before_value, which
 * writes the comma, blank or line break due at that place, and then add their own text. The stack
 * levels_ holds the layout of the open containers and whether they are still empty; after_key_
 * tells the value after a key that its separator is already written. The append_json_ functions
 * write a bare number or string without any separator.
 */
#include "standin/output/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "standin/hex_text.h"
#include "standin/output/amount_text.h"
#include "standin/output/utf8_text.h"

namespace talvo::standin {
namespace {

// The escape of an ASCII character that JSON does not take as it is.
void append_escaped(std::string& out, char c) {
    const auto code = static_cast<unsigned char>(c);
    switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        default:
            out.append("\\u00");
            append_hex(out, code, 2);
    }
}

}  // namespace

void append_json_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    // Both zeros end here: shortest_digits does not take 0, and the integer path below would lose
    // the sign of -0.
    if (value == 0) {
        out.append(std::signbit(value) ? "-0" : "0");
        return;
    }
    // Integers below 2^53 are exact, and their shortest digits are theirs.
    constexpr double kExact = 9007199254740992.0;
    // The range is tested before the cast to a 64-bit integer, which is undefined for a real that
    // does not fit.
    if (value > -kExact && value < kExact && value == std::trunc(value)) {
        char text[24];
        const auto integer = static_cast<std::int64_t>(value);
        out.append(text, std::to_chars(text, text + sizeof text, integer).ptr);
        return;
    }
    // The shortest digits that read back as the same real, laid out as
    // ECMAScript writes numbers (and canonical JSON with it): plain decimal
    // from 1e-6 up to 1e21, an exponent outside that.
    const ShortestDigits shortest = shortest_digits(value);
    const std::string_view digits = shortest.text();
    const int n = shortest.point;
    const int count = shortest.count;
    if (shortest.negative) out.push_back('-');
    // The value is 0.d1d2... × 10^n. For 1e20 the digits are "1" and n is 21, so 20 zeros follow;
    // 1e21 has n 22 and goes to the exponent form.
    if (count <= n && n <= 21) {
        out.append(digits).append(static_cast<std::size_t>(n - count), '0');
    } else if (0 < n && n <= 21) {
        out.append(digits.substr(0, static_cast<std::size_t>(n))).push_back('.');
        out.append(digits.substr(static_cast<std::size_t>(n)));
    } else if (-6 < n && n <= 0) {
        // 0.000001 has n -5 and gets five zeros after the point; 1e-7 has n -6 and falls through
        // to the exponent form.
        out.append("0.").append(static_cast<std::size_t>(-n), '0').append(digits);
    } else {
        out.push_back(digits.front());
        if (count > 1) out.append(".").append(digits.substr(1));
        out.push_back('e');
        out.push_back(n - 1 < 0 ? '-' : '+');
        char exp_text[8];
        // With one digit before the point the exponent is n - 1: n -6 gives "e-7", n 22 gives
        // "e+21".
        const int magnitude = n - 1 < 0 ? 1 - n : n - 1;
        out.append(exp_text, std::to_chars(exp_text, exp_text + sizeof exp_text, magnitude).ptr);
    }
}

void JsonWriter::begin_object(Layout layout) {
    open('{', layout);
}
void JsonWriter::end_object() {
    close('}');
}
void JsonWriter::begin_array(Layout layout) {
    open('[', layout);
}
void JsonWriter::end_array() {
    close(']');
}

// The separator goes before the key, and after_key_ then keeps before_value from writing another
// one between the key and its value.
void JsonWriter::key(std::string_view name) {
    before_value();
    quoted(name, ": ");
    after_key_ = true;
}

void JsonWriter::string(std::string_view bytes) {
    before_value();
    quoted(bytes, {});
}

namespace {

// Bytes a JSON string takes as they are (ASCII, no escape).
bool is_plain(char c) noexcept {
    const auto code = static_cast<unsigned char>(c);
    return code >= 0x20 && code < 0x80 && c != '"' && c != '\\';
}

}  // namespace

void JsonWriter::raw(std::string_view json) {
    before_value();
    out_.append(json);
}

void append_json_string(std::string& out, std::string_view bytes) {
    // The temporary writer has no open container, and quoted does not call before_value, so
    // nothing but the string is appended.
    JsonWriter{out}.quoted(bytes, {});
}

void JsonWriter::quoted(std::string_view bytes, std::string_view after) {
    std::size_t plain = 0;
    while (plain < bytes.size() && is_plain(bytes[plain])) ++plain;
    // Most strings are plain throughout: written in one piece.
    char piece[128];
    // The 2 is for the quotes. A plain string too long for the piece takes the path below, where
    // the part left for append_valid_utf8 is empty.
    if (plain == bytes.size() && bytes.size() + after.size() + 2 <= sizeof piece) {
        piece[0] = '"';
        // An empty view may hold a null pointer, which memcpy must not be given even for a length
        // of 0.
        if (!bytes.empty()) std::memcpy(piece + 1, bytes.data(), bytes.size());
        piece[bytes.size() + 1] = '"';
        if (!after.empty()) std::memcpy(piece + bytes.size() + 2, after.data(), after.size());
        out_.append(piece, bytes.size() + after.size() + 2);
        return;
    }
    out_.push_back('"');
    out_.append(bytes.data(), plain);
    // The lambda turns down exactly the ASCII characters that append_escaped handles: control
    // characters, the quote and the backslash. The two must change together.
    append_valid_utf8(
        out_, bytes.substr(plain),
        [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\'; },
        append_escaped);
    out_.push_back('"');
    out_.append(after);
}

void JsonWriter::number(double value) {
    before_value();
    append_json_number(out_, value);
}

void JsonWriter::integer(std::int64_t value) {
    before_value();
    char text[24];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
    out_.append(text, written.ptr);
}

void JsonWriter::null() {
    before_value();
    out_.append("null");
}

void JsonWriter::boolean(bool value) {
    before_value();
    out_.append(value ? "true" : "false");
}

void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // A value outside any container has no separator.
    if (levels_.empty()) return;
    Level& level = levels_.back();
    const bool first = level.empty;
    level.empty = false;
    // In a block the comma ends the previous member's line, and the first member starts a line
    // too; inline members are parted by a comma and a blank, as in [1, 2].
    if (level.layout == Layout::Block) {
        if (!first) out_.push_back(',');
        new_line();
    } else if (!first) {
        out_.append(", ");
    }
}

void JsonWriter::open(char bracket, Layout layout) {
    // Must run before the new level is pushed: the separator belongs to the container around this
    // one, whose empty flag it clears.
    before_value();
    // A container inside an inline one stays inline.
    if (!levels_.empty() && levels_.back().layout == Layout::Inline) layout = Layout::Inline;
    out_.push_back(bracket);
    levels_.push_back({layout, true});
}

void JsonWriter::close(char bracket) {
    // A container must be open. Its level is popped before new_line, so that the bracket lines up
    // with the line that opened it; an empty block stays on one line as {} or [].
    const Level level = levels_.back();
    levels_.pop_back();
    if (level.layout == Layout::Block && !level.empty) new_line();
    out_.push_back(bracket);
}

void JsonWriter::new_line() {
    // The line end and its indent in one piece.
    static constexpr std::string_view kIndent =
        "\n                                                                ";
    // Two blanks for each open container. Those beyond the length of kIndent are added separately,
    // so depth has no limit here.
    std::size_t blanks = 2 * levels_.size();
    const std::size_t first = std::min(blanks, kIndent.size() - 1);
    out_.append(kIndent.data(), first + 1);
    blanks -= first;
    if (blanks > 0) out_.append(blanks, ' ');
}

}  // namespace talvo::standin
