// Amounts as they are written. The module writes a real as its real text,
// 15 significant digits (talvo/real_text.h), and so do the report and the
// review page: 121.18550400000002 shows as 121.185504. A difference of the
// reals themselves would show their binary noise (121.18550400000002 -
// 126.186 is -5.000495999999998, shown -5.00049599999998), and sums would
// call equal amounts different (0.1 + 0.2 is 0.30000000000000004). So:
//
//   a difference is the exact difference of the two amounts' real texts,
//   kept to 15 significant digits itself, so that every output (real text,
//   shortest CSV and JSON numbers) shows the same digits:
//     121.18550400000002 - 126.186 -> -5.000496
//     100.01 - 100                 -> 0.01
//     0.1 + 0.2 against 0.3        -> 0
//   a sum is rounded to the most decimals that the real texts of its terms
//   show: 0.1 + 0.2 -> 0.3, 100 + 0.01 -> 100.01.
//
// A real text with more than 15 decimals (an amount below 0.1 with many
// digits) leaves a sum as it is.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace talvo::standin::compare {

// The decimals of the real text of `value`; more than 15 gives kManyDecimals.
int decimals_of(double value) noexcept;
inline constexpr int kManyDecimals = 16;

// `value` rounded to `decimals` places (half to even on its exact binary
// value), or as it is for kManyDecimals and more.
double rounded(double value, int decimals) noexcept;

// `value` as its real text reads back: rounded to 15 significant digits.
double as_written(double value) noexcept;

// x - y, worked out exactly on their real texts, to 15 significant digits;
// 0 when they are equal, NaN or an infinity as the reals give it.
double difference(double x, double y) noexcept;

// A sum of postings in their order, and the decimals they show.
class Amount {
public:
    void add(double value) noexcept {
        sum_ += value;
        ++count_;
        if (decimals_ < kManyDecimals) decimals_ = std::max(decimals_, decimals_of(value));
    }
    void add(const Amount& other) noexcept {
        sum_ += other.sum_;
        count_ += other.count_;
        decimals_ = std::max(decimals_, other.decimals_);
    }
    // A single amount as it is; a sum rounded to the decimals it shows.
    double value() const noexcept { return count_ > 1 ? rounded(sum_, decimals_) : sum_; }
    // Whether value() is finite: rounding keeps a finite sum finite, and
    // this asks without the rounding's text round trip.
    bool finite() const noexcept { return std::isfinite(sum_); }
    int decimals() const noexcept { return decimals_; }
    std::int64_t count() const noexcept { return count_; }

private:
    double sum_ = 0;
    std::int64_t count_ = 0;
    int decimals_ = 0;
};

// a.value() - b.value(), as difference() works it out.
inline double difference(const Amount& a, const Amount& b) noexcept {
    return difference(a.value(), b.value());
}

}  // namespace talvo::standin::compare
