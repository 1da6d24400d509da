// Which loans the review page's loan table shows. A run of a million loans
// cannot be listed on a page that must open in a moment, so the table holds
// the loans that matter, taken from the loans as they stream by:
//
//   - every loan with a variance (the largest variances first when there are
//     more than the table holds),
//   - the loans of the kLargestPerConcept largest postings of each concept code,
//   - the loans that post nothing,
//
// at most kMaxLoanRows loans in all, in that order of priority, shown in run
// order. Memory stays within those rows, whatever the size of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "standin/html/review_page.h"

namespace talvo::standin::html {

class LoanSelection {
public:
    explicit LoanSelection(std::size_t largest_per_concept = kLargestPerConcept,
                           std::size_t most_rows = kMaxLoanRows);

    // The next loan in run order. `variance_rank` is given for a loan with a
    // variance: 0 for the largest variance, 1 for the next, ...
    void add(const LoanRow& row, std::optional<std::size_t> variance_rank = std::nullopt);

    std::uint64_t loans_seen() const noexcept { return seen_; }
    std::uint64_t loans_without_posting() const noexcept { return without_posting_; }

    // The rows chosen, in run order, each with why it is shown; then the
    // selection is empty.
    std::vector<LoanRow> take();

    // The rule of take(), in words, for the page.
    std::string rule() const;

private:
    struct Kept {
        std::uint64_t seq = 0;
        double amount = 0;         // the posting it is kept for
        std::size_t rank = 0;      // its variance rank
        std::string concept_code;  // of the posting it is kept for
        LoanRow row;
    };

    std::size_t largest_per_concept_;
    std::size_t most_rows_;
    std::uint64_t seen_ = 0;
    std::uint64_t without_posting_ = 0;
    std::vector<Kept> variances_;                                    // a heap, largest rank on top
    std::map<std::string, std::vector<Kept>, std::less<>> largest_;  // heaps, smallest on top
    std::vector<Kept> no_posting_;                                   // the first ones, in run order
};

}  // namespace talvo::standin::html
