// Setting texts read as numbers, and the text tests of codes.
//
// A text reads as the number at its start: leading blanks, an optional sign,
// digits with an optional decimal point and decimals ("12", "-1", "+0.5",
// ".5", "7."); whatever follows the number is ignored ("12abc" -> 12,
// "1e5" -> 1). A text that starts with no number ("No", "", "-") reads as 0.
// A number too large for a real reads as an infinity of its sign.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace talvo::calc {

double read_number(std::string_view text) noexcept;

// The text read as a number, cut toward zero to a whole number, held in 32
// bits (beyond them it saturates) and reduced to its lowest 8 bits: "1" and
// "-1" switch on, "0", "256", "No" and "" leave the switch off.
std::uint8_t read_switch(std::string_view text) noexcept;

// Whole number of a real, cut toward zero and saturated to 32 bits; NaN gives 0.
std::int32_t saturating_int32(double value) noexcept;

// The text tests below are inline: each call asks several of them on texts
// of a few bytes.

// A text is blank when empty or all blanks.
inline bool is_blank(std::string_view text) noexcept {
    for (const char c : text) {
        if (c != ' ') return false;
    }
    return true;
}

// `text` without its trailing blanks.
inline std::string_view trim_trailing_blanks(std::string_view text) noexcept {
    std::size_t size = text.size();
    while (size > 0 && text[size - 1] == ' ') --size;
    return text.substr(0, size);
}

// Equal with trailing blanks ignored, case significant.
inline bool equals_trimmed(std::string_view text, std::string_view expected) noexcept {
    // The codes asked for are a letter or two, the texts short: compared in
    // place, the rest of the text must be blanks. A trimmed text never ends
    // in a blank.
    if (!expected.empty() && expected.back() == ' ') return false;
    if (text.size() < expected.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (text[i] != expected[i]) return false;
    }
    return is_blank(text.substr(expected.size()));
}

// The ASCII upper case of a letter; any other byte as it is.
inline char ascii_upper(char c) noexcept {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// Equal once trailing blanks are dropped and the text is upper-cased (ASCII).
inline bool equals_trimmed_upper(std::string_view text, std::string_view expected_upper) noexcept {
    const std::string_view trimmed = trim_trailing_blanks(text);
    if (trimmed.size() != expected_upper.size()) return false;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if (ascii_upper(trimmed[i]) != expected_upper[i]) return false;
    }
    return true;
}

}  // namespace talvo::calc
