// Amounts as they are written. A real such as 100.01 is not exactly
// 100.01, so 100.01 - 100 is 0.010000000000005116 and 0.1 + 0.2 is
// 0.30000000000000004; a comparison that shows or tests those would call
// equal amounts different. Sums and differences are therefore rounded to the
// most decimals that any amount in them shows (its shortest form that reads
// back as the same real):
//
//   100.01 - 100  -> 0.01     (2 decimals)
//   0.1 + 0.2     -> 0.3      (1 decimal)
//   18088 - 18089 -> -1       (0 decimals)
//
// An amount that shows more than 15 decimals is taken as it is.
#pragma once

#include <algorithm>
#include <cstdint>

namespace talvo::standin::compare {

// The decimals of the shortest form of `value` that reads back as it; more
// than 15 gives kManyDecimals.
int decimals_of(double value) noexcept;
inline constexpr int kManyDecimals = 16;

// `value` rounded to `decimals` places (half to even on its exact binary
// value), or as it is for kManyDecimals and more.
double rounded(double value, int decimals) noexcept;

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
    int decimals() const noexcept { return decimals_; }
    std::int64_t count() const noexcept { return count_; }

private:
    double sum_ = 0;
    std::int64_t count_ = 0;
    int decimals_ = 0;
};

// a - b, rounded to the decimals either shows; 0 when they are equal.
double difference(const Amount& a, const Amount& b) noexcept;

}  // namespace talvo::standin::compare
