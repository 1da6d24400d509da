/*
 * Does exact decimal arithmetic on amounts, holding a number as a 128-bit integer of at most 38
 * digits times a power of ten. Doubles and texts are turned into that form, then summed, rounded,
 * ordered, printed or turned back into a double. A sum that cannot be held exactly is refused, not
 * rounded, and the running total built on it keeps its first fault and ignores later additions.
 * The helpers at the top share power tables computed at compile time; they work on bare integers
 * and leave exponents to their callers.
 */
#include "standin/compare/amounts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace talvo::standin::compare {
namespace {

// The extra entry holds 10^38 itself, which still fits a signed 128-bit integer (2^127 is about
// 1.7 × 10^38).
constexpr std::array<Int128, Decimal::kMaxDigits + 1> kPowersOfTen = [] {
    std::array<Int128, Decimal::kMaxDigits + 1> powers{};
    powers[0] = 1;
    for (std::size_t i = 1; i < powers.size(); ++i) powers[i] = powers[i - 1] * 10;
    return powers;
}();
constexpr Int128 kMaxUnits = kPowersOfTen[Decimal::kMaxDigits] - 1;

// kMaxUnits / 10^n: the most units that n more zeros keep within 38 digits.
constexpr std::array<Int128, Decimal::kMaxDigits + 1> kScaleLimits = [] {
    std::array<Int128, Decimal::kMaxDigits + 1> limits{};
    // For example, entry 36 is 99: a two-digit integer can take 36 more zeros, a three-digit one
    // cannot.
    for (std::size_t i = 0; i < limits.size(); ++i) limits[i] = kMaxUnits / kPowersOfTen[i];
    return limits;
}();

// The digits of `units` (1 for 0, at most 38), from its bit width.
int digits_of(Int128 units) noexcept {
    const auto magnitude = static_cast<UInt128>(units < 0 ? -units : units);
    const auto high = static_cast<std::uint64_t>(magnitude >> 64);
    const int bits = high != 0 ? 128 - __builtin_clzll(high)
                               : 64 - __builtin_clzll(static_cast<std::uint64_t>(magnitude) | 1);
    // The estimate can be one too high, so the power table settles it: 999 and 1000 both have 10
    // bits and give 3 here, but 999 is below 10^3 and gets 3 digits, while 1000 gets 4.
    const int below = (bits * 1233) >> 12;  // floor(bits * log10(2)), at most 38
    return below + 1 -
           (magnitude < static_cast<UInt128>(kPowersOfTen[static_cast<std::size_t>(below)]) ? 1
                                                                                            : 0);
}

// units × 10^by, when it stays within 38 digits.
bool scaled(Int128& units, std::int64_t by) noexcept {
    // `by` must not be negative, as it indexes the tables; callers pass the distance to the
    // smaller exponent. When the answer is false, `units` is unchanged.
    if (by == 0 || units == 0) return true;
    if (by > Decimal::kMaxDigits) return false;
    const Int128 limit = kScaleLimits[static_cast<std::size_t>(by)];
    // Tested before multiplying, since the product could overflow 128 bits.
    if (units > limit || units < -limit) return false;
    units *= kPowersOfTen[static_cast<std::size_t>(by)];
    return true;
}

// The decimal digits of `magnitude`, written ending at `end`; their start.
char* write_digits(UInt128 magnitude, char* end) noexcept {
    constexpr std::uint64_t kChunk = 10'000'000'000'000'000'000u;  // 10^19
    char* p = end;
    while (magnitude > std::numeric_limits<std::uint64_t>::max()) {
        auto chunk = static_cast<std::uint64_t>(magnitude % kChunk);
        magnitude /= kChunk;
        // All 19 digits are written, zeros included, because higher digits still follow on the
        // left: 10^20 + 5 gives a chunk of 5 and leaves 10, and without the padding it would read
        // 105.
        for (int i = 0; i < 19; ++i) {
            *--p = static_cast<char>('0' + chunk % 10);
            chunk /= 10;
        }
    }
    auto rest = static_cast<std::uint64_t>(magnitude);
    do {
        *--p = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    return p;
}

}  // namespace

// Takes the shortest decimal text that reads back as the same double, so 0.1 becomes 1 × 10^-1 and
// not its long binary expansion. The value must be finite; Amount::add turns others away
// beforehand.
Decimal Decimal::of(double value) noexcept {
    constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
    // Whole numbers of this size convert to an integer without loss, so they skip the text.
    if (value == std::trunc(value) && std::fabs(value) < kExactIntegers) {
        return {static_cast<std::int64_t>(value), 0};
    }
    // The shortest digits, as "-d.dddde-XX": at most 17 of them.
    char text[40];
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    const char* p = text;
    const bool minus = *p == '-';
    if (minus) ++p;
    Int128 units = 0;
    std::int32_t decimals = 0;
    bool after_point = false;
    for (; p < written.ptr && *p != 'e'; ++p) {
        if (*p == '.') {
            after_point = true;
            continue;
        }
        units = units * 10 + (*p - '0');
        if (after_point) ++decimals;
    }
    std::int32_t exponent = 0;
    if (p < written.ptr) {
        ++p;  // the 'e'
        // from_chars accepts a minus sign but no plus, so the plus is stepped over here.
        if (p < written.ptr && *p == '+') ++p;
        std::from_chars(p, written.ptr, exponent);
    }
    // 1234.5 is written 1.2345e+03: units 12345, four decimals, exponent 3 - 4 = -1.
    return {minus ? -units : units, exponent - decimals};
}

// Accepts an optional sign, digits with at most one point, and an optional exponent; the whole
// text must be used up. Leading and trailing zeros do not count towards the 38 digits.
std::optional<Decimal> Decimal::parse(std::string_view text) noexcept {
    std::size_t at = 0;
    const bool minus = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    Int128 units = 0;
    int digits = 0;          // in `units`
    std::int64_t zeros = 0;  // after the last digit other than 0, not yet in `units`
    std::int64_t decimals = 0;
    bool any = false;
    bool point = false;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') break;
        any = true;
        if (point) ++decimals;
        if (c == '0') {
            if (units != 0) ++zeros;  // leading zeros take no room
            continue;
        }
        // Zeros held back count only now that another digit follows them and makes them
        // significant.
        if (digits + zeros + 1 > kMaxDigits) return std::nullopt;
        for (; zeros > 0; --zeros, ++digits) units *= 10;
        units = units * 10 + (c - '0');
        ++digits;
    }
    if (!any) return std::nullopt;
    std::int64_t exponent = 0;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && text[at] == '+') ++at;
        const auto read = std::from_chars(text.data() + at, text.data() + text.size(), exponent);
        if (read.ec != std::errc{} || read.ptr == text.data() + at) return std::nullopt;
        at = static_cast<std::size_t>(read.ptr - text.data());
    }
    if (at != text.size()) return std::nullopt;
    if (units == 0) return Decimal{};
    // Zeros still held back raise the exponent, digits after the point lower it: "12.3400" has
    // units 1234, two zeros and four decimals, so the exponent is -2.
    exponent += zeros - decimals;
    constexpr std::int64_t kFarthest = 100'000;  // far beyond any real's
    // The bound also makes the narrowing to 32 bits below lossless.
    if (exponent > kFarthest || exponent < -kFarthest) return std::nullopt;
    return Decimal{minus ? -units : units, static_cast<std::int32_t>(exponent)};
}

// Strips trailing zeros, so that equal numbers end with the same units and exponent: 1500 × 10^-2
// becomes 15 × 10^0.
Decimal Decimal::normalized() const noexcept {
    Int128 units = this->units();
    std::int32_t exponent = exponent_;
    if (units == 0) return {};
    const bool minus = units < 0;
    auto magnitude = static_cast<UInt128>(minus ? -units : units);
    while (magnitude > std::numeric_limits<std::uint64_t>::max() && magnitude % 10 == 0) {
        magnitude /= 10;
        ++exponent;
    }
    if (magnitude <= std::numeric_limits<std::uint64_t>::max()) {
        auto small = static_cast<std::uint64_t>(magnitude);  // divided the cheap way
        // Ends because the magnitude is not zero here; zero returned early.
        while (small % 10 == 0) {
            small /= 10;
            ++exponent;
        }
        magnitude = small;
    }
    units = static_cast<Int128>(magnitude);
    return {minus ? -units : units, exponent};
}

// The order of magnitude comes first, then the digits aligned to 38 places, split into high and
// low halves. Equal numbers get equal keys however they are stored: 5 × 10^0 and 50 × 10^-1 both
// have order 1 and the same aligned digits. The sign is left out.
Decimal::MagnitudeKey Decimal::magnitude_key() const noexcept {
    const Int128 units = this->units();
    if (units == 0) return {std::numeric_limits<std::int64_t>::min(), 0, 0};
    const int digits = digits_of(units);
    // |units| < 10^digits: scaled to 38 digits, it stays below 10^38.
    const auto scale = kPowersOfTen[static_cast<std::size_t>(kMaxDigits - digits)];
    const auto aligned =
        static_cast<UInt128>(units < 0 ? -units : units) * static_cast<UInt128>(scale);
    return {digits + std::int64_t{exponent_}, static_cast<std::uint64_t>(aligned >> 64),
            static_cast<std::uint64_t>(aligned)};
}

Decimal Decimal::rounded(int places, RoundingMode mode) const noexcept {
    const std::int64_t drop = -static_cast<std::int64_t>(places) - exponent_;
    const Int128 units = this->units();
    // A number with no digits beyond `places` is returned as stored, without added zeros.
    if (drop <= 0 || units == 0) return *this;
    const Int128 sign = units < 0 ? -1 : 1;
    // |units| < 10^38: when more digits go, all of it is less than a half.
    if (drop > kMaxDigits) return {mode == RoundingMode::Up ? sign : 0, -places};
    const auto magnitude = static_cast<UInt128>(sign * units);
    const auto unit = static_cast<UInt128>(kPowersOfTen[static_cast<std::size_t>(drop)]);
    const UInt128 quotient = magnitude / unit;
    const UInt128 rest = magnitude % unit;
    // Comparing the rest with its distance to the next unit finds the half. 2.345 to two places
    // has quotient 234 and 5 on both sides: HalfUp gives 2.35, HalfEven keeps the even 2.34.
    const UInt128 to_next = unit - rest;
    bool away = false;
    switch (mode) {
        case RoundingMode::HalfUp:
            away = rest >= to_next;
            break;
        case RoundingMode::HalfEven:
            away = rest > to_next || (rest == to_next && quotient % 2 != 0);
            break;
        case RoundingMode::Down:
            break;
        // Up and HalfUp work on the magnitude, so negative numbers move away from zero too.
        case RoundingMode::Up:
            away = rest != 0;
            break;
    }
    return {sign * static_cast<Int128>(quotient + (away ? 1 : 0)), -places};
}

// Appends plain notation without an exponent or trailing zeros, keeping what `out` already holds.
void Decimal::append_text(std::string& out) const {
    if (units() == 0) {
        out += '0';
        return;
    }
    char buffer[48];
    char* const end = buffer + sizeof buffer;
    const char* first = write_digits(static_cast<UInt128>(units() < 0 ? -units() : units()), end);
    const char* last = end;
    std::int64_t exponent = exponent_;
    while (last - first > 1 && last[-1] == '0') {
        --last;
        ++exponent;
    }
    if (units() < 0) out += '-';
    const auto digits = last - first;
    if (exponent >= 0) {
        out.append(first, last);
        out.append(static_cast<std::size_t>(exponent), '0');
        return;
    }
    // 123 × 10^-2 has its point after 1 digit and gives 1.23; 5 × 10^-3 has -2 and gives two zeros
    // after "0.", so 0.005.
    const std::int64_t point = digits + exponent;  // digits before the point
    if (point > 0) {
        out.append(first, first + point);
        out += '.';
        out.append(first + point, last);
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(first, last);
    }
}

std::string Decimal::text() const {
    std::string out;
    append_text(out);
    return out;
}

double Decimal::to_double() const noexcept {
    if (units() == 0) return 0;
    // "<digits>e<exponent>", read as the nearest real.
    char text[64];
    char* const digits_end = text + 40;
    char* first = write_digits(static_cast<UInt128>(units() < 0 ? -units() : units()), digits_end);
    char* p = digits_end;
    *p++ = 'e';
    p = std::to_chars(p, text + sizeof text, exponent_).ptr;
    double value = 0;
    const auto read = std::from_chars(first, p, value);
    // from_chars leaves `value` alone both when the number is too large and when it is too small,
    // so the order of magnitude tells infinity from zero.
    if (read.ec == std::errc::result_out_of_range) {
        value = digits_of(units()) + exponent_ > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return units() < 0 ? -value : value;
}

bool Decimal::beyond_real() const noexcept {
    // The largest real is below 10^309: an order of 308 or less is within.
    constexpr std::int64_t kLargestOrder = 309;
    // Even 38 digits could not reach order 309 with such an exponent, so most calls end without
    // counting digits.
    if (units() == 0 || exponent_ + kMaxDigits < kLargestOrder) return false;
    const std::int64_t order = digits_of(units()) + std::int64_t{exponent_};
    if (order != kLargestOrder) return order > kLargestOrder;
    // Order 309 covers 10^308 up to 10^309, and the largest double, about 1.8 × 10^308, lies
    // inside, so only the conversion can decide.
    return std::isinf(to_double());
}

// Brings both numbers to the smaller exponent: 1.5 + 0.25 becomes 150 + 25 at 10^-2. Gives nothing
// when that takes more than 38 digits, as 10^30 + 10^-10 would.
std::optional<Decimal> sum(const Decimal& a, const Decimal& b) noexcept {
    // Zero is handled apart, so its exponent can never force a scaling that fails.
    if (a.units() == 0) return b;
    if (b.units() == 0) return a;
    const std::int32_t exponent = std::min(a.exponent_, b.exponent_);
    Int128 x = a.units();
    Int128 y = b.units();
    if (!scaled(x, std::int64_t{a.exponent_} - exponent) ||
        !scaled(y, std::int64_t{b.exponent_} - exponent)) {
        return std::nullopt;
    }
    Int128 total = 0;
    // Two 38-digit numbers can exceed 128 bits, and a total that fits may still have 39 digits, so
    // both tests are needed.
    if (__builtin_add_overflow(x, y, &total) || total > kMaxUnits || total < -kMaxUnits) {
        return std::nullopt;
    }
    return Decimal{total, exponent};
}

// Orders by value, not by stored form, so 5 × 10^0 equals 50 × 10^-1.
std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept {
    const int sign_a = (a.units() > 0) - (a.units() < 0);
    const int sign_b = (b.units() > 0) - (b.units() < 0);
    if (sign_a != sign_b || sign_a == 0) return sign_a <=> sign_b;
    if (a.exponent_ == b.exponent_) {  // most amounts: whole units
        const Int128 x = a.units();
        const Int128 y = b.units();
        return x < y   ? std::strong_ordering::less
               : x > y ? std::strong_ordering::greater
                       : std::strong_ordering::equal;
    }
    // The same sign: the larger order of magnitude is the larger number;
    // of the same order, both scaled to the smaller exponent stay within 38
    // digits (the one scaled gets the other's count of digits).
    const std::int64_t order_a = digits_of(a.units()) + std::int64_t{a.exponent_};
    const std::int64_t order_b = digits_of(b.units()) + std::int64_t{b.exponent_};
    std::strong_ordering magnitude = order_a <=> order_b;
    if (magnitude == std::strong_ordering::equal) {
        // 12 and 12.5 both have order 2, so they are compared as 120 and 125.
        const std::int32_t exponent = std::min(a.exponent_, b.exponent_);
        Int128 x = a.units() < 0 ? -a.units() : a.units();
        Int128 y = b.units() < 0 ? -b.units() : b.units();
        scaled(x, std::int64_t{a.exponent_} - exponent);
        scaled(y, std::int64_t{b.exponent_} - exponent);
        magnitude = x < y   ? std::strong_ordering::less
                    : x > y ? std::strong_ordering::greater
                            : std::strong_ordering::equal;
    }
    // For two negative numbers the larger magnitude is the smaller number, so the result is
    // reversed.
    return sign_a > 0 ? magnitude : 0 <=> magnitude;
}

std::optional<Decimal> difference(const Decimal& a, const Decimal& b) noexcept {
    return sum(a, b.negated());
}

void Amount::add(double value) noexcept {
    if (fault_ != SumFault::None) return;
    if (!std::isfinite(value)) {
        fault_ = SumFault::NotFinite;
        return;
    }
    add_exact(Decimal::of(value));
}

// A fault in the other amount is taken over in place of its sum.
void Amount::add(const Amount& other) noexcept {
    if (fault_ != SumFault::None) return;
    if (other.fault_ != SumFault::None) {
        fault_ = other.fault_;
        return;
    }
    add_exact(other.sum_);
}

void Amount::add_exact(const Decimal& value) noexcept {
    // The total is complete before `sum_` changes, so an amount can be added to itself, and a
    // refused sum leaves the previous total in place.
    const std::optional<Decimal> total = sum(sum_, value);
    if (!total) {
        fault_ = SumFault::TooManyDigits;
        return;
    }
    sum_ = *total;
    // Each partial total is tested, so the order of additions matters: 1.7e308 twice sets the
    // fault, and a later -1.7e308 does not clear it.
    if (sum_.beyond_real()) fault_ = SumFault::BeyondReal;
}

}  // namespace talvo::standin::compare
