// Amounts as they are compared and written. A posted amount is the shortest
// text that reads back as the same 8-byte real (what `talvo run --json` and
// `talvo results` write), and every sum and difference is worked out exactly
// on those texts, as decimals, never as reals:
//
//   121.18550400000002 - 126.186  -> -5.00049599999998
//   0.1 + 0.2 (two postings)      -> 0.3
//   0.30000000000000004 - 0.3     -> 0.00000000000000004
//   100.01 - 100                  -> 0.01
//
// so the text report, the CSV, the JSON document and the review page show
// the same digits, and add up as written. A decimal holds at most 38
// significant digits: a sum or a difference that needs more (1e300 + 1)
// cannot be worked out exactly, and is an error rather than a rounding.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvo::standin::compare {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// How a figure is rounded to a number of decimals: half up (a half away from
// zero), half even (a half to the even digit), down (toward zero) and up
// (away from zero).
enum class RoundingMode : std::uint8_t { HalfUp, HalfEven, Down, Up };

// units × 10^exponent, exactly.
class Decimal {
public:
    static constexpr int kMaxDigits = 38;

    constexpr Decimal() = default;  // 0
    static Decimal integer(std::int64_t value) noexcept { return {value, 0}; }
    // The shortest text that reads back as `value`; `value` must be finite.
    static Decimal of(double value) noexcept;
    // A decimal number as text() writes it ("-5.00049599999998"; an
    // exponent, "1e-17", is taken too); nullopt for anything else, or for
    // more than kMaxDigits significant digits.
    static std::optional<Decimal> parse(std::string_view text) noexcept;

    bool is_zero() const noexcept { return lo_ == 0 && hi_ == 0; }
    bool negative() const noexcept { return hi_ < 0; }
    Decimal magnitude() const noexcept { return negative() ? negated() : *this; }
    Decimal negated() const noexcept { return {-units(), exponent_}; }
    // The same value without trailing zeros in its units: equal values then
    // compare on their units alone, the fast way.
    Decimal normalized() const noexcept;
    // The magnitude as plain integers that order as magnitudes do, whatever
    // the representation: its order (digits before the point) and then its
    // digits from the left. Millions of sizes sort faster on these than on
    // operator<=>, which aligns two exponents at each comparison.
    struct MagnitudeKey {
        std::int64_t order = 0;
        std::uint64_t high = 0;  // the digits × 10^(38 - digits), in two halves
        std::uint64_t low = 0;
        friend auto operator<=>(const MagnitudeKey&, const MagnitudeKey&) = default;
    };
    MagnitudeKey magnitude_key() const noexcept;
    // Rounded to `places` decimals (0: units, 2: cents), `places` >= 0.
    Decimal rounded(int places, RoundingMode mode) const noexcept;

    // The exact value in plain decimal form, no exponent, no trailing zeros:
    // "-5.00049599999998", "0", "100000000000000000000".
    std::string text() const;
    void append_text(std::string& out) const;
    // The nearest real; an infinity beyond a real's range.
    double to_double() const noexcept;
    // Whether the value is beyond the range of a real.
    bool beyond_real() const noexcept;

    friend std::optional<Decimal> sum(const Decimal& a, const Decimal& b) noexcept;
    // Ordered and equal by value, whatever the representation.
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept;
    friend bool operator==(const Decimal& a, const Decimal& b) noexcept {
        return (a <=> b) == std::strong_ordering::equal;
    }

private:
    constexpr Decimal(Int128 units, std::int32_t exponent)
        : lo_(static_cast<std::uint64_t>(units)),
          hi_(static_cast<std::int64_t>(units >> 64)),
          exponent_(exponent) {}
    constexpr Int128 units() const noexcept {
        return static_cast<Int128>((static_cast<UInt128>(static_cast<std::uint64_t>(hi_)) << 64) |
                                   lo_);
    }
    // The units, |units| < 10^38, in two halves: a decimal is aligned as a
    // real is, so millions of them take a third less room.
    std::uint64_t lo_ = 0;
    std::int64_t hi_ = 0;
    std::int32_t exponent_ = 0;
};

// a + b exactly; nullopt when it needs more than Decimal::kMaxDigits digits.
std::optional<Decimal> sum(const Decimal& a, const Decimal& b) noexcept;
// a - b exactly; nullopt when it needs more than Decimal::kMaxDigits digits.
std::optional<Decimal> difference(const Decimal& a, const Decimal& b) noexcept;

// What keeps a sum from being worked out.
enum class SumFault : std::uint8_t { None, NotFinite, BeyondReal, TooManyDigits };

// A sum of amounts in their order, exact. Once it has a fault it stays as
// it was, with that fault.
class Amount {
public:
    void add(double value) noexcept;
    void add(const Amount& other) noexcept;
    const Decimal& value() const noexcept { return sum_; }
    SumFault fault() const noexcept { return fault_; }
    bool ok() const noexcept { return fault_ == SumFault::None; }

private:
    void add_exact(const Decimal& value) noexcept;
    Decimal sum_;
    SumFault fault_ = SumFault::None;
};

}  // namespace talvo::standin::compare
