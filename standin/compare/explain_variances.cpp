/*
 * Settles the loans behind chosen variances again and attaches to each variance the trace, the
 * service calls and the postings that result. A range of variances is first turned into indexes;
 * these are grouped by loan, and the run's own postings for those loans are gathered. Then one
 * pass over the inputs settles each loan found and checks its postings against the run's. A
 * variance whose loan is not in the inputs is left as it was and not counted.
 */
#include "standin/compare/explain_variances.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/records.h"
#include "standin/compare/compare_outputs.h"
#include "standin/output/posting_words.h"
#include "standin/settle/explain.h"

namespace talvo::standin::compare {
namespace {

using PostingList = std::vector<std::pair<std::string, double>>;

// The same codes and the same reals, bit for bit, in the same order.
bool same(const PostingList& a, const PostingList& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].first != b[i].first) return false;
        // Comparing bytes keeps 0.0 and -0.0 apart, which == would call equal.
        if (std::memcmp(&a[i].second, &b[i].second, sizeof(double)) != 0) return false;
    }
    return true;
}

}  // namespace

std::size_t explain_variances(Comparison& comparison, const Side& ours, LoanInputs& inputs,
                              talvo_procedure procedure, std::size_t limit, std::size_t first) {
    const std::size_t count = comparison.variances.size();
    // With 10 variances, first 8 and limit 5, end is 8 + min(5, 2) = 10. A first of 12 gives an
    // empty range, and count - first, which would wrap around, is not computed.
    const std::size_t end = first >= count ? first : first + std::min(limit, count - first);
    std::vector<std::size_t> indexes;
    indexes.reserve(end - first);
    for (std::size_t i = first; i < end; ++i) indexes.push_back(i);
    return explain_variances(comparison, ours, inputs, procedure, indexes);
}

std::size_t explain_variances(Comparison& comparison, const Side& ours, LoanInputs& inputs,
                              talvo_procedure procedure, const std::vector<std::size_t>& indexes) {
    // The loans wanted, each with the variances it explains (their loan
    // numbers are views of the variances').
    std::unordered_map<std::string_view, std::vector<std::size_t>> wanted;
    // Each index must be below the number of variances; an index given twice is counted twice.
    for (const std::size_t i : indexes) wanted[comparison.variances[i].loan].push_back(i);
    if (wanted.empty()) return 0;
    // What the run posted for each of them, in queue order.
    // A loan's postings come together: the loan is looked up once for them
    // all, not once a posting.
    std::unordered_map<std::string_view, PostingList> posted;
    std::string_view last_loan;
    bool looked_up = false;
    bool last_wanted = false;
    for (const Posting& posting : ours.postings()) {
        // The flag marks the first posting, whose loan would otherwise pass for already looked up
        // if its number were empty, like the initial last_loan.
        if (!looked_up || posting.loan != last_loan) {
            looked_up = true;
            last_loan = posting.loan;
            last_wanted = wanted.count(posting.loan) != 0;
        }
        if (!last_wanted) continue;
        posted[posting.loan].emplace_back(posting.concept_code, posting.amount);
    }
    std::set<std::string, std::less<>> numbers;
    for (const auto& [number, variances] : wanted) numbers.emplace(number);

    std::size_t explained = 0;
    std::set<std::string, std::less<>> seen;
    inputs.find(numbers, [&](const RunData& data, const Loan& loan) {
        const std::string number{records::get(loan.record, records::MSP_PRESTAMO)};
        // A loan number given twice in a run: its first loan explains it.
        if (!seen.insert(number).second) return;
        const LoanExplanation result = explain_loan(data, loan, procedure);
        auto made = std::make_shared<Explanation>();
        Explanation& explanation = *made;
        explanation.words =
            call_words(data, result.loan, result.concept_record, result.traced).postings;
        explanation.trace = result.traced.trace;
        explanation.services = result.traced.services;
        for (const EntryBuffer& entry : result.traced.postings) {
            explanation.postings.emplace_back(
                std::string{records::get(entry, records::TAB_N_Concepto)},
                records::get(entry, records::TAB_N_Valor));
        }
        const auto found = posted.find(number);
        // A loan the run posted nothing for is compared with this empty list, so it matches only
        // if it again posts nothing.
        const PostingList nothing;
        const PostingList& run_posted = found == posted.end() ? nothing : found->second;
        if (!same(explanation.postings, run_posted)) {
            explanation.postings_match = false;
            explanation.mismatch = "the run posted " + posting_list(run_posted) +
                                   "; settled again it posts " + posting_list(explanation.postings);
        } else if (!result.postings_equal) {
            // Reached only when the run's postings agree, so a difference from the run is the one
            // reported if both checks fail.
            explanation.postings_match = false;
            explanation.mismatch = "the trace settings change what it posts";
        }
        for (const std::size_t i : wanted.find(number)->second) {
            // The variances of a loan share one explanation, so three variances of a loan cost one
            // settlement but add 3 to the count.
            comparison.variances[i].explanation = made;
            ++explained;
        }
    });
    return explained;
}

}  // namespace talvo::standin::compare
