#include "calc/decimal.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "calc/wide_integer.h"

namespace talvo::calc {
namespace {

constexpr int kDigits = 15;

// A finite nonzero real as 15 significant digits: value = 0.d1..d15 x 10^(exponent + 1).
struct Digits15 {
    bool negative;
    char digit[kDigits];  // '0'..'9', digit[0] != '0'
    int exponent;         // of the first digit
};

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

// A decimal as an integer mantissa and a power of ten.
struct Scaled {
    bool negative;
    std::uint64_t mantissa;
    int exponent;
};

// The 15-digit form rounded half away from zero at 10^-places; when the form
// has no digit below that place it is returned whole.
Scaled round_scaled(const Digits15& d, int places) noexcept {
    const int kept = d.exponent + 1 + places;  // digits at or above 10^-places
    if (kept >= kDigits) {
        std::uint64_t m = 0;
        for (char c : d.digit) m = m * 10 + static_cast<unsigned>(c - '0');
        return {d.negative, m, d.exponent - (kDigits - 1)};
    }
    if (kept < 0) return {d.negative, 0, -places};
    std::uint64_t m = 0;
    for (int i = 0; i < kept; ++i) m = m * 10 + static_cast<unsigned>(d.digit[i] - '0');
    if (d.digit[kept] >= '5') ++m;
    return {d.negative, m, -places};
}

double to_real(const Scaled& s) noexcept {
    if (s.mantissa == 0) return 0.0;
    if (const std::optional<double> exact = exact_decimal(s.mantissa, s.exponent)) {
        return s.negative ? -*exact : *exact;
    }
    // "-<20 digits>e-<11 digits>" at the most.
    char text[48];
    char* const end = text + sizeof text;
    char* p = text;
    if (s.negative) *p++ = '-';
    const auto mantissa = std::to_chars(p, end - 16, s.mantissa);
    if (mantissa.ec != std::errc{}) return 0.0;
    p = mantissa.ptr;
    *p++ = 'e';
    const auto exponent = std::to_chars(p, end, s.exponent);
    if (exponent.ec != std::errc{}) return 0.0;
    double value = 0;
    if (std::from_chars(text, exponent.ptr, value).ec == std::errc::result_out_of_range) {
        // Only a decimal above the largest real gets here (smaller ones round
        // to 0 before): read back, it is an infinity, as strtod gives.
        const double infinity = std::numeric_limits<double>::infinity();
        return s.negative ? -infinity : infinity;
    }
    return value;
}

std::size_t copy(const char* text, char* out) noexcept {
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return n;
}

}  // namespace
}  // namespace talvo::calc

std::size_t talvo::real_text(double value, char* out) noexcept {
    using namespace calc;
    if (std::isnan(value)) return copy("nan", out);
    if (std::isinf(value)) return copy(value < 0 ? "-inf" : "inf", out);
    if (value == 0) return copy("0", out);
    // A whole number below 10^15 has at most 15 digits: it is its own
    // 15-digit form, written as it is.
    if (std::fabs(value) < 1e15) {
        const auto whole = static_cast<std::int64_t>(value);
        if (static_cast<double>(whole) == value) {
            return static_cast<std::size_t>(std::to_chars(out, out + kRealTextMax, whole).ptr -
                                            out);
        }
    }

    const Digits15 d = digits15(value);
    int significant = kDigits;
    while (significant > 1 && d.digit[significant - 1] == '0') --significant;

    char* p = out;
    if (d.negative) *p++ = '-';
    if (d.exponent < 0) {
        *p++ = '0';
        *p++ = '.';
        for (int i = -1; i > d.exponent; --i) *p++ = '0';
        std::memcpy(p, d.digit, static_cast<std::size_t>(significant));
        p += significant;
    } else {
        const int integer_digits = d.exponent + 1;
        for (int i = 0; i < integer_digits; ++i) *p++ = i < significant ? d.digit[i] : '0';
        if (significant > integer_digits) {
            *p++ = '.';
            std::memcpy(p, d.digit + integer_digits,
                        static_cast<std::size_t>(significant - integer_digits));
            p += significant - integer_digits;
        }
    }
    return static_cast<std::size_t>(p - out);
}

namespace talvo::calc {
namespace {

// The step of the 15-digit grid at a magnitude below 10^14: 10^(e - 14) for
// 10^e <= magnitude, and 10^-15 below 1; each step the product of 10^-15 and
// tens, as a loop multiplying by ten would form it.
constexpr std::array<double, 15> kGridSteps = [] {
    std::array<double, 15> steps{};
    double step = 1e-15;
    for (double& s : steps) {
        s = step;
        step *= 10;
    }
    return steps;
}();

double grid_step(double magnitude) noexcept {
    // The count of the powers of ten 1, 10, ..., 10^13 at or below the
    // magnitude, found by halves; 10^14 lies above every magnitude asked.
    static constexpr double kTens[15] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6, 1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14};
    std::size_t count = magnitude >= kTens[7] ? 8 : 0;
    if (magnitude >= kTens[count + 3]) count += 4;
    if (magnitude >= kTens[count + 1]) count += 2;
    if (magnitude >= kTens[count]) count += 1;
    return kGridSteps[count];
}

// Whole-unit rounding straight from the real where its 15-digit form cannot
// lie on the other side of a half: that form is within half a grid step of
// the value, so a fraction farther than a whole step from .5 decides alike.
// Returns false when the exact decimal path must decide.
bool round_to_units_directly(double value, double& rounded) noexcept {
    const double magnitude = std::fabs(value);
    if (!(magnitude < 1e14)) return false;
    const double whole = std::floor(magnitude);
    const double fraction = magnitude - whole;  // exact below 2^52
    double units;
    // Below 10^14 the step is at most 0.1, so a fraction outside 0.39 to 0.61
    // decides without it.
    constexpr double kFarBelowHalf = 0.39;
    constexpr double kFarAboveHalf = 0.61;
    if (fraction > kFarAboveHalf) {
        units = whole + 1;
    } else if (fraction < kFarBelowHalf) {
        units = whole;
    } else if (const double step = grid_step(magnitude); fraction > 0.5 + step) {
        units = whole + 1;
    } else if (fraction < 0.5 - step) {
        units = whole;
    } else {
        return false;
    }
    rounded = units == 0 ? 0.0 : (value < 0 ? -units : units);
    return true;
}

}  // namespace

double round_to_places(double value, int places) noexcept {
    if (!std::isfinite(value) || value == 0) return value;
    double rounded;
    if (places == 0 && round_to_units_directly(value, rounded)) return rounded;
    return to_real(round_scaled(digits15(value), places));
}

PackedDecimal PackedDecimal::from_real(double value) noexcept {
    if (std::isnan(value) || value == 0) return PackedDecimal{};
    // Below 1 the 15-digit form lies within 5e-16 of the value and the product
    // with 10^8 within 2e-8 of the exact one, so a fraction farther than 1e-6
    // from one half rounds as that form does (rates are such fractions).
    const double magnitude = std::fabs(value);
    if (magnitude < 1) {
        const double scaled = magnitude * static_cast<double>(kScale);
        const double whole = std::floor(scaled);
        const double fraction = scaled - whole;  // exact below 2^52
        constexpr double kMargin = 1e-6;
        if (fraction < 0.5 - kMargin || fraction > 0.5 + kMargin) {
            const std::int64_t units = static_cast<std::int64_t>(whole) + (fraction > 0.5 ? 1 : 0);
            return PackedDecimal{value < 0 ? -units : units};
        }
    }
    if (std::isinf(value)) return PackedDecimal{value < 0 ? -kMaxUnits : kMaxUnits};
    const Scaled s = round_scaled(digits15(value), 8);
    // Units = mantissa x 10^(exponent + 8); more than 15 digits saturates.
    std::uint64_t units = s.mantissa;
    for (int e = s.exponent + 8; e > 0 && units <= static_cast<std::uint64_t>(kMaxUnits); --e) {
        units *= 10;
    }
    const auto held = static_cast<std::int64_t>(
        units > static_cast<std::uint64_t>(kMaxUnits) ? kMaxUnits : units);
    return PackedDecimal{s.negative ? -held : held};
}

double PackedDecimal::to_real() const noexcept {
    return static_cast<double>(units_) / static_cast<double>(kScale);
}

double PackedDecimal::one_plus_to_real() const noexcept {
    // Both operands are below 2^53, so they are exact and the quotient is the
    // real nearest to the decimal 1 + value.
    return static_cast<double>(kScale + units_) / static_cast<double>(kScale);
}

}  // namespace talvo::calc
