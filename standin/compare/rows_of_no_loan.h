// Reference rows of no loan: rows of the reference whose loan our side
// neither settled nor posted, as a run file or a saved run tells. Such a row
// is an only_reference variance like any other, but its loan is in none of
// our inputs: a loan the reference system has and ours was never given, or a
// loan number written otherwise (see --loan-key).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "standin/compare/comparison.h"
#include "standin/compare/sources.h"

namespace talvo::standin::compare {

// The first loans named, in the order of the reference's rows.
inline constexpr std::size_t kNamedLoansOfNoInput = 5;

struct RowsOfNoLoan {
    std::int64_t rows = 0;
    std::int64_t loans = 0;
    std::vector<std::string>
        first_loans;  // at most kNamedLoansOfNoInput, as the reference writes them
};

// Looks at `ours` inputs only when some loan of the reference is missing
// from our postings altogether.
RowsOfNoLoan reference_rows_of_no_loan(const Comparison& comparison, const Side& reference,
                                       LoanInputs& ours, const LoanKey& key);

}  // namespace talvo::standin::compare
