#include "core/digits15.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/wide_integer.h"

namespace talvo::decimal_form {
namespace {

// Reads "-d.ddde+XX" (any number of digits up to 17) into the 15-digit form,
// padding with zeros.
Digits15 parse_scientific(const char* p, const char* end) noexcept {
    Digits15 d{};
    d.negative = (*p == '-');
    if (d.negative) ++p;
    int n = 0;
    for (; p != end && *p != 'e'; ++p) {
        if (*p != '.') d.digit[n++] = *p;
    }
    for (; n < kDigits; ++n) d.digit[n] = '0';
    ++p;  // 'e'
    std::from_chars(*p == '+' ? p + 1 : p, end, d.exponent);
    return d;
}

constexpr std::uint64_t kPowersOfTen[20] = {1u,
                                            10u,
                                            100u,
                                            1000u,
                                            10000u,
                                            100000u,
                                            1000000u,
                                            10000000u,
                                            100000000u,
                                            1000000000u,
                                            10000000000u,
                                            100000000000u,
                                            1000000000000u,
                                            10000000000000u,
                                            100000000000000u,
                                            1000000000000000u,
                                            10000000000000000u,
                                            100000000000000000u,
                                            1000000000000000000u,
                                            10000000000000000000u};
constexpr std::uint64_t kLowest15 = kPowersOfTen[kDigits - 1];
constexpr std::uint64_t kBeyond15 = kPowersOfTen[kDigits];

// Where the exact value lies past the whole part: below, at or above one half.
enum class Rest : std::uint8_t { BelowHalf, Half, AboveHalf };

// The whole part of mantissa x 2^binary x 10^decimal and the rest, worked
// out exactly; false when the numbers leave the range this handles.
bool scale_exactly(std::uint64_t mantissa, int binary, int decimal, std::uint64_t& whole,
                   Rest& rest) noexcept {
    if (decimal >= 0) {
        if (decimal >= 20 || binary >= 0 || binary <= -128) return false;
        const Wide product = multiply(mantissa, kPowersOfTen[decimal]);
        const int shift = -binary;
        whole = shifted_right(product, shift);
        const bool half = bit(product, shift - 1);
        const bool more = any_below(product, shift - 1);
        rest = !half ? Rest::BelowHalf : (more ? Rest::AboveHalf : Rest::Half);
        return true;
    }
    if (-decimal >= 20) return false;
    std::uint64_t numerator = mantissa;
    std::uint64_t divisor = kPowersOfTen[-decimal];
    if (binary >= 0) {
        if (binary > 10) return false;  // mantissa < 2^53 keeps the shift below 2^63
        numerator <<= binary;
    } else {
        if (binary < -10 || divisor > (~std::uint64_t{0} >> -binary)) return false;
        divisor <<= -binary;
    }
    whole = numerator / divisor;
    const std::uint64_t remainder = numerator % divisor;
    const std::uint64_t other = divisor - remainder;
    rest =
        remainder < other ? Rest::BelowHalf : (remainder == other ? Rest::Half : Rest::AboveHalf);
    return true;
}

constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Writes `count` decimal digits of `value`, the last at `end` - 1, two at a time.
void write_digits(std::uint32_t value, char* end, int count) noexcept {
    for (; count >= 2; count -= 2) {
        end -= 2;
        std::memcpy(end, &kDigitPairs[(value % 100) * 2], 2);
        value /= 100;
    }
    if (count == 1) *--end = static_cast<char>('0' + value % 10);
}

// The 15-digit form straight from the binary value, rounded to nearest with
// ties to even as the C library does; false outside about 1e-5 to 9e18.
bool exact_digits15(double value, Digits15& d) noexcept {
    // A normal real is (2^52 + fraction bits) x 2^(exponent bits - 1075).
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const int biased = static_cast<int>((bits >> 52) & 0x7ffu);
    if (biased == 0 || biased == 0x7ff) return false;
    const std::uint64_t mantissa =
        (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
    const int binary = biased - 1075;
    // 2^(e-1) <= magnitude < 2^e, e = binary + 53, puts the first digit at
    // floor((e - 1) log10 2) or one above; 78913 / 2^18 is log10 2 closely
    // enough for every exponent of a real.
    int first = ((binary + 52) * 78913) >> 18;
    std::uint64_t whole = 0;
    Rest rest = Rest::BelowHalf;
    if (!scale_exactly(mantissa, binary, kDigits - 1 - first, whole, rest)) return false;
    if (whole >= kBeyond15) {
        ++first;
        if (!scale_exactly(mantissa, binary, kDigits - 1 - first, whole, rest)) return false;
    }
    if (whole < kLowest15 || whole >= kBeyond15) return false;  // the estimate was off
    if (rest == Rest::AboveHalf || (rest == Rest::Half && (whole & 1u) != 0)) ++whole;
    if (whole == kBeyond15) {
        whole = kLowest15;
        ++first;
    }
    d.negative = value < 0;
    d.exponent = first;
    // Two halves of 32 bits, cheaper to take apart than one of 64.
    constexpr std::uint64_t kLowHalf = 100000000u;  // 10^8
    write_digits(static_cast<std::uint32_t>(whole % kLowHalf), d.digit + kDigits, 8);
    write_digits(static_cast<std::uint32_t>(whole / kLowHalf), d.digit + kDigits - 8, kDigits - 8);
    return true;
}

}  // namespace

Digits15 digits15(double value) noexcept {
    Digits15 exact{};
    if (exact_digits15(value, exact)) return exact;
    char text[32];
    // The shortest digits that read back as a normal value, when there are
    // no more than 15 of them, are its 15-digit form: there the 15-digit grid
    // is coarser than the reals', so the one grid point within half a real's
    // step of the value is the nearest. Else the digits are worked out.
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    const char* e = static_cast<const char*>(std::memchr(text, 'e', sizeof text));
    const std::ptrdiff_t digits = (e - text) - (value < 0 ? 1 : 0) - (e - text > 2 ? 1 : 0);
    if (digits > kDigits || std::fabs(value) < std::numeric_limits<double>::min()) {
        result = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific,
                               kDigits - 1);
    }
    return parse_scientific(text, result.ptr);
}

}  // namespace talvo::decimal_form
