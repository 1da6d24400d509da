// Just enough unsigned 128-bit arithmetic for exact decimal conversion, in
// plain 64-bit operations: the module is also built for 32-bit targets, which
// have no 128-bit integer type.
#pragma once

#include <cstdint>

namespace talvo::decimal_form {

struct Wide {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
};

constexpr Wide multiply(std::uint64_t a, std::uint64_t b) noexcept {
    const std::uint64_t a_low = a & 0xffffffffu;
    const std::uint64_t a_high = a >> 32;
    const std::uint64_t b_low = b & 0xffffffffu;
    const std::uint64_t b_high = b >> 32;
    const std::uint64_t low_low = a_low * b_low;
    const std::uint64_t low_high = a_low * b_high;
    const std::uint64_t high_low = a_high * b_low;
    const std::uint64_t middle =
        (low_low >> 32) + (low_high & 0xffffffffu) + (high_low & 0xffffffffu);
    return {a_high * b_high + (low_high >> 32) + (high_low >> 32) + (middle >> 32),
            (middle << 32) | (low_low & 0xffffffffu)};
}

// Bit `n` (0 to 127).
constexpr bool bit(const Wide& w, int n) noexcept {
    return n >= 64 ? ((w.high >> (n - 64)) & 1u) != 0 : ((w.low >> n) & 1u) != 0;
}

// Whether any bit below bit `n` (0 to 128) is set.
constexpr bool any_below(const Wide& w, int n) noexcept {
    if (n <= 0) return false;
    if (n < 64) return (w.low & ((std::uint64_t{1} << n) - 1)) != 0;
    if (w.low != 0) return true;
    if (n == 64) return false;
    if (n >= 128) return w.high != 0;
    return (w.high & ((std::uint64_t{1} << (n - 64)) - 1)) != 0;
}

// The value shifted right by `n` (1 to 127); the caller knows it fits 64 bits.
constexpr std::uint64_t shifted_right(const Wide& w, int n) noexcept {
    if (n >= 64) return w.high >> (n - 64);
    return (w.high << (64 - n)) | (w.low >> n);
}

}  // namespace talvo::decimal_form
