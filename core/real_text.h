// The real text: how the module writes an 8-byte real into a trace line, and
// how the stand-in host shows amounts, so that both write every real alike.
//
//   real_text(50000)            -> "50000"
//   real_text(0.24 / 366 * 30)  -> "0.019672131147541"
//   real_text(1e20)             -> "100000000000000000000"  (never an exponent)
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace talvo {

// Longest real text: a subnormal written out in full, with room to spare.
inline constexpr std::size_t kRealTextMax = 352;

// Writes the real text of `value` (no NUL) and returns its length: plain
// decimal, 15 significant digits, no trailing zeros, "0" for either zero,
// "nan", "inf", "-inf".
std::size_t real_text(double value, char* out) noexcept;

// The same as a string, for the stand-in host's outputs.
inline std::string real_text(double value) {
    std::array<char, kRealTextMax> text;
    return {text.data(), real_text(value, text.data())};
}

}  // namespace talvo
