// Correctly rounded x^y in three stages.
//
// Quick stage, for results in the normal range: exp(y * log x) to about 66
// bits, mostly in plain doubles (see quick_pow). For loan rates it settles
// all but about one call in 10,000 and hands the rest on.
//
// Double-double stage: exp(y * log x) in double-double arithmetic (about 106 bits).
// log x = k ln2 + log m, m in [sqrt(1/2), sqrt(2)), m = c (1 + z) with c from
// a table and |z| < 2^-8.4, log(1 + z) = 2 atanh(z / (2 + z)) by a short
// series; exp t = 2^j 2^(i/256) exp(r), |r| < 2^-9.4, 2^(i/256) from a table
// and exp(r) - 1 by a Taylor series. The tables are built at compile time by
// plain series, so nothing depends on the platform's libm. The relative error
// of the unscaled result is below 2^-93 (it is dominated by the absolute error of
// t = y*log x, at most about 2^-104 * |t| with |t| < 746), so rounding hi+lo
// is right unless it lies within 2^-88 of a rounding midpoint.
//
// Settling stage, for those rare cases (about one call in 2^34): the result
// is compared with the midpoint exactly. A result that is the midpoint itself
// needs y = c/2^k and x a perfect 2^k-th power, which is tested on integers;
// any other result is placed by the sign of y*log x - log(midpoint), worked
// out in 384-bit fixed point with an error below 2^-300. A difference below
// 2^-288 that is not an exact midpoint is not known to occur for doubles and
// is taken as a tie.
#include "calc/power.h"

#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

// The error-free sums and products are exact only when every operation rounds
// once to double: no x87 excess precision, and no contraction of a*b+c into a
// fused multiply-add (GCC contracts by default, even in ISO C++ mode, wherever
// the target has fma).
#if FLT_EVAL_METHOD != 0
#error "correctly_rounded_pow needs doubles evaluated in SSE2 registers (-msse2 -mfpmath=sse)"
#endif
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace talvo::calc {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- double-double arithmetic ----------------------------------------------

struct DD {
    double hi;
    double lo;
};

// |a| >= |b| or a == 0.
constexpr DD fast_two_sum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

constexpr DD two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// Veltkamp: a = hi + lo with 26-bit halves, so their products are exact.
constexpr DD split(double a) {
    constexpr double kSplitter = 134217729.0;  // 2^27 + 1
    const double t = kSplitter * a;
    const double hi = t - (t - a);
    return {hi, a - hi};
}

// Dekker: a * b = hi + lo exactly.
constexpr DD two_prod(double a, double b) {
    const double p = a * b;
    const DD as = split(a);
    const DD bs = split(b);
    const double err = ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo;
    return {p, err};
}

constexpr DD add(DD a, DD b) {
    const DD s = two_sum(a.hi, b.hi);
    const DD t = two_sum(a.lo, b.lo);
    const DD u = fast_two_sum(s.hi, s.lo + t.hi);
    return fast_two_sum(u.hi, u.lo + t.lo);
}

constexpr DD add(DD a, double b) {
    const DD s = two_sum(a.hi, b);
    return fast_two_sum(s.hi, s.lo + a.lo);
}

constexpr DD mul(DD a, DD b) {
    const DD p = two_prod(a.hi, b.hi);
    return fast_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

constexpr DD mul(DD a, double b) {
    const DD p = two_prod(a.hi, b);
    return fast_two_sum(p.hi, p.lo + a.lo * b);
}

// n / d.
constexpr DD div(DD n, DD d) {
    const double q1 = n.hi / d.hi;
    const DD p = two_prod(q1, d.hi);
    const double r = (((n.hi - p.hi) - p.lo) + n.lo) - q1 * d.lo;
    return fast_two_sum(q1, r / d.hi);
}

constexpr DD reciprocal(int n) {
    const double d = n;
    const double hi = 1.0 / d;
    const DD p = two_prod(d, hi);
    return {hi, ((1.0 - p.hi) - p.lo) / d};
}

constexpr DD kLn2{0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};
// ln 2 in three parts, the first two of 34 bits, so n * part is exact for |n| < 2^19.
constexpr double kLn2Hi = 0x1.62e42fef80000p-1;
constexpr double kLn2Mid = 0x1.1cf79abc80000p-36;
constexpr double kLn2Lo = 0x1.e3b39803f2f6bp-72;

DD times_ln2(int k) {
    const double dk = k;
    return add(two_sum(dk * kLn2Hi, dk * kLn2Mid), dk * kLn2Lo);
}

// ---- tables, built at compile time by slow, table-free series --------------

// log m for m in [0.7, 1.42]: 2 atanh(s), s = (m-1)/(m+1), s^2 <= 0.03,
// summed until the terms drop below 2^-110.
constexpr DD log_by_series(double m) {
    const DD s = div(DD{m - 1, 0}, two_sum(m, 1.0));
    const DD w = mul(s, s);
    DD sum{0, 0};
    for (int i = 23; i >= 1; --i) sum = add(mul(sum, w), reciprocal(2 * i + 1));
    const DD half = mul(s, add(mul(sum, w), 1.0));
    return {2 * half.hi, 2 * half.lo};
}

// exp r for |r| <= 0.7: Taylor series of exp(r/1024) - 1, then ten squarings
// of 1 + e kept as e -> 2e + e^2.
constexpr DD exp_by_series(DD r) {
    const DD a{r.hi / 1024, r.lo / 1024};
    DD sum{0, 0};  // exp(a) - 1 = a(1 + a/2 (1 + a/3 (1 + ...)))
    for (int n = 12; n >= 1; --n) sum = mul(add(sum, 1.0), mul(a, reciprocal(n)));
    for (int i = 0; i < 10; ++i) sum = add(mul(sum, sum), DD{2 * sum.hi, 2 * sum.lo});
    return add(sum, 1.0);
}

// log x = e ln2 - log r_i + log(m r_i): r_i is a 13-bit approximation of
// 1 / (1 + i/256), so m r_i lies within 2^-8.4 of 1; r_0 = 1, which keeps
// x near 1 free of cancellation.
constexpr int kLogSteps = 256;
constexpr int kLogLowest = -75;   // (sqrt(1/2) - 1) * 256 rounds to -75
constexpr int kLogEntries = 182;  // up to (sqrt(2) - 1) * 256, which rounds to 106

struct LogEntry {
    double r;
    DD log_r;
};

constexpr auto kLogTable = [] {
    std::array<LogEntry, kLogEntries> table{};
    for (int k = 0; k < kLogEntries; ++k) {
        const double centre = 1.0 + static_cast<double>(k + kLogLowest) / kLogSteps;
        const double scaled = 4096.0 / centre;  // rounded to a multiple of 2^-12
        const double r = static_cast<double>(static_cast<long long>(scaled + 0.5)) / 4096.0;
        table[static_cast<std::size_t>(k)] = {r, log_by_series(r)};
    }
    return table;
}();

// 2^(i/256) for i in [0, 256).
constexpr int kExpSteps = 256;
constexpr auto kExpTable = [] {
    std::array<DD, kExpSteps> table{};
    for (int i = 0; i < kExpSteps; ++i)
        table[static_cast<std::size_t>(i)] =
            exp_by_series(mul(kLn2, static_cast<double>(i) / kExpSteps));
    return table;
}();

// ---- log and exp for the double-double stage --------------------------------

constexpr DD kInv3 = reciprocal(3);
constexpr DD kInv5 = reciprocal(5);
constexpr DD kInv6 = reciprocal(6);
constexpr DD kInv24 = reciprocal(24);
constexpr DD kInv120 = reciprocal(120);

// log x for finite x > 0.
DD log_dd(double x) {
    int e = 0;
    double m = std::frexp(x, &e);  // x = m * 2^e, m in [0.5, 1)
    if (m < 0x1.6a09e667f3bcdp-1) {
        m *= 2;
        --e;
    }
    const int i = static_cast<int>(std::floor((m - 1) * kLogSteps + 0.5));
    const LogEntry& entry = kLogTable[static_cast<std::size_t>(i - kLogLowest)];
    const DD p = two_prod(m, entry.r);
    const DD z = fast_two_sum(p.hi - 1, p.lo);  // m r - 1, exactly; |z| < 2^-8.4
    // log(1 + z) = 2 atanh(s), s = z / (2 + z), w = s^2 < 2^-18.8: w^3/7 is
    // below 2^-56 of the sum and w^6/13 below 2^-112.
    const DD s = div(z, add(z, 2.0));
    const DD w = mul(s, s);
    const double tail = 1.0 / 7 + w.hi * (1.0 / 9 + w.hi * (1.0 / 11));
    DD q = add(mul(w, tail), kInv5);
    q = add(mul(w, q), kInv3);
    q = add(mul(w, q), 1.0);
    const DD half = mul(s, q);
    const DD log_r = entry.log_r;
    return add(add(times_ln2(e), DD{-log_r.hi, -log_r.lo}), DD{2 * half.hi, 2 * half.lo});
}

// exp r * 2^(i/256) for |r| <= 2^-9.4.
DD exp_dd(DD r, int i) {
    // exp(r) - 1 = r(1 + r/2 + r^2/6 + ...): terms from r^6/720 on are below
    // 2^-57 of the sum and those past r^10/10! below 2^-107.
    const double tail =
        1.0 / 720 + r.hi * (1.0 / 5040 + r.hi * (1.0 / 40320 + r.hi * (1.0 / 362880)));
    DD q = add(mul(r, tail), kInv120);
    q = add(mul(r, q), kInv24);
    q = add(mul(r, q), kInv6);
    q = add(mul(r, q), 0.5);
    q = add(mul(r, q), 1.0);
    const DD em1 = mul(r, q);
    const DD& scale = kExpTable[static_cast<std::size_t>(i)];
    return add(mul(scale, em1), scale);
}

// ---- argument reduction for exp, shared by both stages ---------------------

constexpr double kStepsPerLn2 = 0x1.71547652b82fep+8;  // 256 / ln 2

// t = (256 j + i) ln2/256 + r, |r| < 2^-9.4, r within 2^-95 of exact.
struct ReducedExp {
    DD r;
    int i;
    int j;
};

ReducedExp reduce_exp_argument(DD t) {  // |t.hi| <= 746
    const int steps = static_cast<int>(std::floor(t.hi * kStepsPerLn2 + 0.5));
    const int i = steps & (kExpSteps - 1);
    const double ds = static_cast<double>(steps) / kExpSteps;  // exact
    return {add(two_sum(t.hi - ds * kLn2Hi, -ds * kLn2Mid), t.lo - ds * kLn2Lo), i,
            (steps - i) / kExpSteps};
}

// ---- quick stage -------------------------------------------------------------
//
// The same reductions as the double-double stage, but only the leading terms
// are carried exactly; the series tails are summed in plain doubles, whose
// rounding errors are small next to the terms they belong to.
//
// log x = e ln2 - log r_i + log(1 + z), z = zh + zl = m r_i - 1 exactly, and
// log(1 + z) = zh - zh^2/2 + zh^3 P(zh) + zl (1 - zh) + O(zl zh^2), with
// zh^2 exact and P the series to zh^9/9 in doubles. |zh| < 2^-8.4 and
// |zl| <= 2^-62, so the absolute error is below 2^-77.7 (zh^3 P, relative
// error 2^-51) + 2^-78.8 (zl zh^2) + 2^-79.7 (summing the low parts) + 2^-87
// (terms past zh^9): below 2^-76.9. Unless e = 0 and i = 0, |log x| >= 2^-9.1,
// so the relative error is below 2^-67.8; for e = 0, i = 0 (x within 2^-9 of
// 1) z = x - 1, zl = 0, and every error term is below 2^-51 |z|^3, which is
// below 2^-69 |log x|. So log x is within 2^-67.5 relative, and t = y log x,
// from an exact product of the leading parts, within 2^-67.4 |t|.
//
// exp t = 2^j 2^(i/256) exp(r), r = rh + rl, |rh| < 2^-9.4, |rl| <= 2^-62:
// exp r - 1 = rh + (rl + rh rl + Q(rh)), Q = rh^2/2 + ... + rh^7/5040 in
// doubles, |Q| < 2^-19.8 with relative error below 2^-50 and a tail below 2^-90.
// The product with 2^(i/256) = s (below 2) keeps s + s rh exact and adds the
// rest, so the result's relative error is below 2^-69.2 (Q) + 2^-70.1
// (rounding the low parts) + 2^-95 (r itself): below 2^-68.5.
//
// In all, exp(y log x) is within |t| 2^-67.3 + 2^-68.5 relative; the test
// below uses twice that, which also covers rounding the bound itself. The
// result is known once both ends of hi + lo +- bound round to the same double
// (rounding is monotonic, so everything between them does too). For the loan
// rates (|t| < 1.1) that fails about once in 10,000 calls.
constexpr double kQuickErrorPerT = 0x1p-66;
constexpr double kQuickErrorFloor = 0x1p-67;

constexpr std::uint64_t kFractionBits = (std::uint64_t{1} << 52) - 1;
constexpr std::uint64_t kOneBits = std::uint64_t{1023} << 52;

// log x for normal x > 0, within 2^-67.5 |log x|.
DD log_quick(double x) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    int e = static_cast<int>(bits >> 52) - 1023;
    double m = std::bit_cast<double>((bits & kFractionBits) | kOneBits);  // in [1, 2)
    if (m >= 0x1.6a09e667f3bcdp+0) {                                      // sqrt 2
        m /= 2;
        ++e;
    }
    // m * 256 + 0.5 is positive, so the conversion floors it.
    const int i = static_cast<int>(m * kLogSteps + 0.5) - kLogSteps;
    const LogEntry& entry = kLogTable[static_cast<std::size_t>(i - kLogLowest)];
    const DD p = two_prod(m, entry.r);
    const DD z = fast_two_sum(p.hi - 1, p.lo);  // m r - 1, exactly
    const double zh = z.hi;
    const DD square = two_prod(zh, zh);
    const double series =
        1.0 / 3 +
        zh * (-1.0 / 4 +
              zh * (1.0 / 5 + zh * (-1.0 / 6 + zh * (1.0 / 7 + zh * (-1.0 / 8 + zh * (1.0 / 9))))));
    const double cube_tail = square.hi * zh * series;
    const DD lead = fast_two_sum(zh, -0.5 * square.hi);  // |zh| >= zh^2 / 2
    const double de = e;
    const DD high = two_sum(de * kLn2Hi, -entry.log_r.hi);  // de * kLn2Hi is exact
    const DD top = two_sum(high.hi, lead.hi);
    const double low = ((high.lo + top.lo) + (lead.lo - 0.5 * square.lo)) +
                       ((z.lo - z.lo * zh) - entry.log_r.lo) + (de * kLn2Mid + de * kLn2Lo) +
                       cube_tail;
    return fast_two_sum(top.hi, low);
}

// 2^(i/256) exp r for |r.hi| < 2^-9.4, within 2^-68.5 relative.
DD exp_quick(DD r, int i) {
    const double rh = r.hi;
    const double q =
        rh * rh *
        (0.5 + rh * (1.0 / 6 +
                     rh * (1.0 / 24 + rh * (1.0 / 120 + rh * (1.0 / 720 + rh * (1.0 / 5040))))));
    const double em1_low = (r.lo + rh * r.lo) + q;  // exp r - 1 = rh + em1_low
    const DD& scale = kExpTable[static_cast<std::size_t>(i)];
    const DD p = two_prod(scale.hi, rh);
    const DD lead = fast_two_sum(scale.hi, p.hi);  // scale.hi >= 1 > |p.hi|
    const double low = ((lead.lo + p.lo) + (scale.lo + scale.lo * rh)) + scale.hi * em1_low;
    return fast_two_sum(lead.hi, low);
}

// x^y for finite x > 0, |y| <= 2^64, when the result is normal and the quick
// approximation rounds with certainty; otherwise nothing.
std::optional<double> quick_pow(double x, double y) {
    if (x < DBL_MIN) return std::nullopt;  // subnormal x
    const DD t = mul(log_quick(x), y);
    // e^-707 > 2^-1020 and e^709 < 2^1023: a normal result, scaled exactly.
    if (!(t.hi >= -707 && t.hi <= 709)) return std::nullopt;
    const ReducedExp a = reduce_exp_argument(t);
    const DD e = exp_quick(a.r, a.i);
    const double bound = e.hi * (kQuickErrorPerT * std::fabs(t.hi) + kQuickErrorFloor);
    const double above = e.hi + (e.lo + bound);
    const double below = e.hi + (e.lo - bound);
    if (above != below) return std::nullopt;
    return above * std::bit_cast<double>(static_cast<std::uint64_t>(a.j + 1023) << 52);
}

// ---- exact settling ----------------------------------------------------------

// An odd integer times a power of two, as the significand and exponent.
struct Dyadic {
    std::uint64_t odd;
    int exp;
};

Dyadic dyadic_of(double v) {  // finite v != 0; sign dropped
    int e = 0;
    const double f = std::frexp(std::fabs(v), &e);
    std::uint64_t n = static_cast<std::uint64_t>(std::ldexp(f, 53));
    const int tz = std::countr_zero(n);
    return {n >> tz, e - 53 + tz};
}

// Whether x^y is exactly odd * 2^exp (odd an odd integer below 2^56).
bool power_is_exactly(double x, double y, Dyadic target) {
    Dyadic base = dyadic_of(x);
    const Dyadic ey = dyadic_of(y);
    constexpr std::uint64_t kMaxExponent = 4096;  // past it no result stays in range
    if (ey.odd > kMaxExponent) return false;
    std::int64_t n = 0;
    if (ey.exp >= 0) {
        if (ey.exp > 12) return false;
        n = static_cast<std::int64_t>(ey.odd << ey.exp);
    } else {
        // y = c / 2^k: x must be a perfect 2^k-th power, its exponent a multiple of 2^k.
        const int k = -ey.exp;
        if (k > 11 || base.exp % (1 << k) != 0) return false;
        base.exp /= 1 << k;
        for (int i = 0; i < k; ++i) {
            const auto root = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(base.odd)));
            if (root * root != base.odd) return false;
            base.odd = root;
        }
        n = static_cast<std::int64_t>(ey.odd);
    }
    if (y < 0) n = -n;
    if (n > static_cast<std::int64_t>(kMaxExponent) || -n > static_cast<std::int64_t>(kMaxExponent))
        return false;
    // x^y = base.odd^n * 2^(base.exp * n)
    if (static_cast<std::int64_t>(base.exp) * n != target.exp) return false;
    if (n < 0) return base.odd == 1 && target.odd == 1;
    std::uint64_t p = 1;
    for (std::int64_t i = 0; i < n; ++i) {
        if (p > target.odd / base.odd) return false;
        p *= base.odd;
    }
    return p == target.odd;
}

// Signed fixed point: 96 integer and 384 fraction bits in 32-bit limbs.
constexpr std::size_t kFracLimbs = 12;
constexpr std::size_t kLimbs = 15;
constexpr int kFracBits = 32 * static_cast<int>(kFracLimbs);

struct Fixed {
    std::array<std::uint32_t, kLimbs> mag{};  // little-endian, value = mag / 2^384
    bool negative = false;
};

int compare_magnitude(const Fixed& a, const Fixed& b) {
    for (std::size_t i = kLimbs; i-- > 0;) {
        if (a.mag[i] != b.mag[i]) return a.mag[i] < b.mag[i] ? -1 : 1;
    }
    return 0;
}

bool is_zero(const Fixed& a) {
    for (const std::uint32_t limb : a.mag)
        if (limb != 0) return false;
    return true;
}

Fixed operator-(Fixed a) {
    a.negative = !a.negative;
    return a;
}

Fixed operator+(const Fixed& a, const Fixed& b) {
    Fixed r;
    if (a.negative == b.negative) {
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < kLimbs; ++i) {
            const std::uint64_t t = std::uint64_t{a.mag[i]} + b.mag[i] + carry;
            r.mag[i] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        r.negative = a.negative;
        return r;
    }
    const bool a_larger = compare_magnitude(a, b) >= 0;
    const Fixed& larger = a_larger ? a : b;
    const Fixed& lesser = a_larger ? b : a;
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < kLimbs; ++i) {
        const std::uint64_t t = std::uint64_t{larger.mag[i]} - lesser.mag[i] - borrow;
        r.mag[i] = static_cast<std::uint32_t>(t);
        borrow = (t >> 32) & 1;
    }
    r.negative = larger.negative && !is_zero(r);
    return r;
}

Fixed operator-(const Fixed& a, const Fixed& b) {
    return a + -b;
}

// Truncated product; the operands here never overflow the integer part.
Fixed operator*(const Fixed& a, const Fixed& b) {
    std::array<std::uint32_t, 2 * kLimbs> p{};
    for (std::size_t i = 0; i < kLimbs; ++i) {
        if (a.mag[i] == 0) continue;
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < kLimbs; ++j) {
            const std::uint64_t t = std::uint64_t{a.mag[i]} * b.mag[j] + p[i + j] + carry;
            p[i + j] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        p[i + kLimbs] = static_cast<std::uint32_t>(carry);
    }
    Fixed r;
    for (std::size_t i = 0; i < kLimbs; ++i) r.mag[i] = p[i + kFracLimbs];
    r.negative = a.negative != b.negative && !is_zero(r);
    return r;
}

Fixed divided_by(Fixed a, std::uint32_t d) {
    std::uint64_t rem = 0;
    for (std::size_t i = kLimbs; i-- > 0;) {
        const std::uint64_t cur = (rem << 32) | a.mag[i];
        a.mag[i] = static_cast<std::uint32_t>(cur / d);
        rem = cur % d;
    }
    return a;
}

// An unsigned value below 2^64 placed at a bit offset from 2^-384 (offsets
// below zero drop bits), for exact conversions.
Fixed placed(std::uint64_t v, int offset) {
    Fixed r;
    if (offset < 0) {
        if (offset <= -64) return r;
        v >>= -offset;
        offset = 0;
    }
    const auto limb = static_cast<std::size_t>(offset / 32);
    const int bit = offset % 32;
    const std::array<std::uint32_t, 3> parts{
        static_cast<std::uint32_t>(v << bit),
        static_cast<std::uint32_t>(v >> (32 - bit)),
        static_cast<std::uint32_t>(bit == 0 ? 0 : v >> (64 - bit)),
    };
    for (std::size_t i = 0; i < parts.size() && limb + i < kLimbs; ++i) r.mag[limb + i] = parts[i];
    return r;
}

Fixed fixed_of(double v) {  // |v| < 2^64
    int e = 0;
    const double f = std::frexp(std::fabs(v), &e);
    Fixed r = placed(static_cast<std::uint64_t>(std::ldexp(f, 53)), e - 53 + kFracBits);
    r.negative = v < 0;
    return r;
}

Fixed fixed_of(int v) {
    Fixed r =
        placed(static_cast<std::uint64_t>(v < 0 ? -static_cast<std::int64_t>(v) : v), kFracBits);
    r.negative = v < 0;
    return r;
}

// ln(n / d) = 2 atanh((n-d)/(n+d)) for 0 < n, d < 2^56.
Fixed log_ratio(std::uint64_t n, std::uint64_t d) {
    const std::uint64_t num = n > d ? n - d : d - n;
    const std::uint64_t den = n + d;
    Fixed s;  // num / den by long division, bit by bit
    std::uint64_t rem = num;
    for (std::size_t bit = 32 * kFracLimbs; bit-- > 0;) {
        rem <<= 1;
        if (rem >= den) {
            rem -= den;
            s.mag[bit / 32] |= std::uint32_t{1} << (bit % 32);
        }
    }
    const Fixed w = s * s;
    Fixed sum;
    Fixed term = s;
    for (std::uint32_t k = 1; !is_zero(term); k += 2) {
        sum = sum + divided_by(term, k);
        term = term * w;
    }
    sum = sum + sum;
    sum.negative = n < d && !is_zero(sum);
    return sum;
}

// ln(v.odd * 2^v.exp).
Fixed log_of(Dyadic v, const Fixed& ln2) {
    int d =
        static_cast<int>(std::bit_width(v.odd));  // v.odd / 2^d in [0.5, 1); move it to [0.7, 1.4)
    if (static_cast<double>(v.odd) < 0x1.6a09e667f3bcdp-1 * std::ldexp(1.0, d)) --d;
    return log_ratio(v.odd, std::uint64_t{1} << d) + ln2 * fixed_of(v.exp + d);
}

// Sign of x^y - target; 0 for a tie.
int compare_with(double x, double y, Dyadic target) {
    if (power_is_exactly(x, y, target)) return 0;
    const Fixed ln2 = log_ratio(2, 1);
    const Fixed diff = fixed_of(y) * log_of(dyadic_of(x), ln2) - log_of(target, ln2);
    for (std::size_t i = 3; i < kLimbs; ++i) {  // |diff| >= 2^-288
        if (diff.mag[i] != 0) return diff.negative ? -1 : 1;
    }
    return 0;
}

bool is_even(double v) {
    return (std::bit_cast<std::uint64_t>(v) & 1) == 0;
}

// ---- rounding ------------------------------------------------------------

// Bound on the double-double stage's error in the unscaled result, which lies
// in [0.7, 1.42].
constexpr double kErrorBound = 0x1p-88;

// Result e * 2^j at or above 2^-1021, where doubles are spaced by 53 bits.
double round_normal(double x, double y, DD e, int j) {
    if (e.lo == 0) return std::ldexp(e.hi, j);
    const double other = std::nextafter(e.hi, e.lo > 0 ? kInf : 0.0);
    const double half_gap = std::fabs(other - e.hi) / 2;
    const double margin = half_gap - std::fabs(e.lo);
    if (margin > kErrorBound) return std::ldexp(e.hi, j);
    if (margin < -kErrorBound) return std::ldexp(other, j);
    const double lower = std::fmin(e.hi, other);
    const double upper = std::fmax(e.hi, other);
    const double gap = upper - lower;  // a power of two
    const Dyadic mid{2 * static_cast<std::uint64_t>(lower / gap) + 1, std::ilogb(gap) - 1 + j};
    const int sign = compare_with(x, y, mid);
    const double pick = sign > 0 ? upper : sign < 0 ? lower : is_even(lower) ? lower : upper;
    return std::ldexp(pick, j);
}

// Result e * 2^j below 2^-1021, on the grid of 2^-1074.
double round_on_subnormal_grid(double x, double y, DD e, int j) {
    constexpr int kGridExp = -1074;
    const double units_hi = std::ldexp(e.hi, j - kGridExp);  // j >= -1076: no bits lost
    const double units_lo = std::ldexp(e.lo, j - kGridExp);
    double n = std::floor(units_hi);
    DD frac = two_sum(units_hi - n, units_lo);
    if (frac.hi < 0) {
        n -= 1;
        frac = add(frac, 1.0);
    } else if (frac.hi >= 1) {
        n += 1;
        frac = add(frac, -1.0);
    }
    const double margin = (frac.hi - 0.5) + frac.lo;
    const double bound = kErrorBound * units_hi + 0x1p-100;
    int sign = margin > bound ? 1 : margin < -bound ? -1 : 0;
    if (sign == 0) {
        const auto units = static_cast<std::uint64_t>(n);
        sign = compare_with(x, y, Dyadic{2 * units + 1, kGridExp - 1});
        if (sign == 0) sign = units % 2 == 0 ? -1 : 1;
    }
    return std::ldexp(sign > 0 ? n + 1 : n, kGridExp);
}

// Finite x > 0, finite y != 0.
double positive_pow(double x, double y) {
    if (x == 1) return 1;
    // Exact shortcuts: x^1 is x, and one IEEE operation is itself correctly
    // rounded, subnormal, overflowing and halfway results included: x^2 is
    // x * x and x^(1/2) the square root. A compound rate without its number
    // of periods is taken over 2 of them, so the root is a common call.
    if (y == 0.5) return std::sqrt(x);
    if (y == 1) return x;
    if (y == 2) return x * x;
    // |log x| >= 2^-53, so past 2^64 the result is far out of range either way.
    if (std::fabs(y) > 0x1p64) return (x > 1) == (y > 0) ? kInf : 0.0;
    if (const std::optional<double> quick = quick_pow(x, y)) return *quick;
    const DD t = mul(log_dd(x), y);
    if (t.hi > 710) return kInf;  // e^710 > 2^1024
    if (t.hi < -746) return 0.0;  // e^-746 < 2^-1076
    const ReducedExp a = reduce_exp_argument(t);
    const DD e = exp_dd(a.r, a.i);
    const int j = a.j;
    if (j < -1021 || (j == -1021 && e.hi < 1)) return round_on_subnormal_grid(x, y, e, j);
    return round_normal(x, y, e, j);
}

}  // namespace

double correctly_rounded_pow(double x, double y) noexcept {
    if (!std::isfinite(x) || !std::isfinite(y) || x == 0 || y == 0 || x == 1) return std::pow(x, y);
    if (x < 0) {
        if (std::trunc(y) != y) return std::pow(x, y);  // NaN
        const double magnitude = positive_pow(-x, y);
        return std::fmod(y, 2.0) != 0 ? -magnitude : magnitude;
    }
    return positive_pow(x, y);
}

}  // namespace talvo::calc
