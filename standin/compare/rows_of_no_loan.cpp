/*
 * Collects the keys of the loans that whole-loan variances show in the reference alone, strikes
 * out those our inputs name, then counts the reference's postings of the loans left. Both early
 * returns spare the later, longer passes, and every loan number goes through the same LoanKey so
 * that different spellings can meet.
 */
#include "standin/compare/rows_of_no_loan.h"

#include <string_view>
#include <unordered_set>

namespace talvo::standin::compare {

RowsOfNoLoan reference_rows_of_no_loan(const Comparison& comparison, const Side& reference,
                                       LoanInputs& ours, const LoanKey& key) {
    // The loans our side posted nothing for, by their keys.
    std::unordered_set<std::string> missing;
    std::string scratch;
    for (const Variance& v : comparison.variances) {
        if (v.klass == VarianceClass::OnlyReference && v.whole_loan()) {
            missing.emplace(key.of(v.loan, scratch));
        }
    }
    RowsOfNoLoan found;
    if (missing.empty()) return found;
    ours.each_loan_number(
        [&](std::string_view number) { missing.erase(std::string{key.of(number, scratch)}); });
    if (missing.empty()) return found;
    std::unordered_set<std::string> named;
    for (const Posting& posting : reference.postings()) {
        const std::string loan{key.of(posting.loan, scratch)};
        if (missing.count(loan) == 0) continue;
        ++found.rows;
        // Three rows of one loan count as three rows but one loan, named once.
        if (!named.insert(loan).second) continue;
        ++found.loans;
        if (found.first_loans.size() < kNamedLoansOfNoInput) {
            found.first_loans.emplace_back(posting.loan);
        }
    }
    return found;
}

}  // namespace talvo::standin::compare
