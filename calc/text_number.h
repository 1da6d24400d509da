// Setting texts read as numbers, and the text tests of codes.
//
// A text reads as the number at its start: leading blanks, an optional sign,
// digits with an optional decimal point and decimals ("12", "-1", "+0.5",
// ".5", "7."); whatever follows the number is ignored ("12abc" -> 12,
// "1e5" -> 1). A text that starts with no number ("No", "", "-") reads as 0.
// A number too large for a real reads as an infinity of its sign.
#pragma once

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

// A text is blank when empty or all blanks.
bool is_blank(std::string_view text) noexcept;

// `text` without its trailing blanks.
std::string_view trim_trailing_blanks(std::string_view text) noexcept;

// Equal with trailing blanks ignored, case significant.
bool equals_trimmed(std::string_view text, std::string_view expected) noexcept;

// Equal once trailing blanks are dropped and the text is upper-cased (ASCII).
bool equals_trimmed_upper(std::string_view text, std::string_view expected_upper) noexcept;

}  // namespace talvo::calc
