#include "standin/html/comparison_page.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <span>
#include <unordered_map>

#include "core/real_text.h"
#include "standin/compare/amounts.h"
#include "standin/compare/compare_outputs.h"
#include "standin/compare/diagnosis.h"
#include "standin/html/loan_selection.h"
#include "standin/html/page_text.h"
#include "standin/output/utf8_text.h"

namespace talvo::standin::html {
namespace {

// An amount of the comparison, with the digits every output of it shows.
PageAmount page_amount(const compare::Decimal& amount) {
    return {amount.to_double(), amount.text()};
}

std::optional<PageAmount> page_amount(const std::optional<compare::Decimal>& amount) {
    if (!amount) return std::nullopt;
    return page_amount(*amount);
}

// A posting of one side, as the comparison writes it.
PageAmount posted(double amount) {
    return {amount, compare::posted_amount_text(amount)};
}

// The reason of an accepted variance; of an open one, the acceptance that
// no longer holds ("accepted for 1, now 100001 (REASON)").
std::string lapse_or_reason(const compare::Variance& v) {
    if (v.accepted || !v.details().accepted_for) return line_text(v.details().reason);
    const std::string text = compare::acceptance_text(v);
    return text.substr(text.find(':') + 2);
}

std::string concept_shown(const compare::Variance& v) {
    if (v.klass == compare::VarianceClass::Employee) {
        return "employee: ours " + line_text(v.employee) + ", reference " +
               line_text(v.details().reference_employee);
    }
    if (!v.whole_loan()) return line_text(v.concept_code);
    const std::vector<compare::Part>& parts = v.details().parts;
    std::string out = "whole loan:";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        out +=
            (i == 0 ? " " : ", ") + line_text(parts[i].concept_code) + " " + parts[i].amount.text();
    }
    return out;
}

// The page's side facts: postings, and the grand total of the concepts'
// totals, exactly; a grand total beyond a decimal's digits is not known.
void fill_totals(SideFacts& facts, const compare::Side& side,
                 const std::vector<compare::ConceptTotal>& concepts, bool ours) {
    facts.postings = side.postings().size();
    std::optional<compare::Decimal> total = compare::Decimal{};
    for (const compare::ConceptTotal& c : concepts) {
        if (total) total = compare::sum(*total, ours ? c.ours : c.reference);
    }
    facts.total = total ? page_amount(*total) : PageAmount{std::nan(""), "–"};
}

// Totals per concept code, with our entries and the histogram of our
// amounts of each.
void add_concept_totals(ReviewPage& page, const compare::Comparison& comparison,
                        const compare::Side& ours, const ConceptRoles& roles) {
    std::map<std::string_view, std::vector<double>, std::less<>> amounts;
    for (const compare::Posting& posting : ours.postings()) {
        amounts[posting.concept_code].push_back(posting.amount);
    }
    for (const compare::ConceptTotal& c : comparison.concepts) {
        const auto found = amounts.find(c.concept_code);
        const std::uint64_t entries = found == amounts.end() ? 0 : found->second.size();
        const std::string role = role_of(roles, c.concept_code);
        page.totals.push_back({line_text(c.concept_code), role, entries, page_amount(c.ours),
                               page_amount(c.reference), page_amount(c.difference)});
        if (found != amounts.end()) {
            page.spreads.push_back(make_histogram(
                line_text(c.concept_code) + " (ours" + (role.empty() ? "" : ", " + role) + ")",
                found->second));
            found->second = {};
        }
    }
}

// Each class, open and accepted apart (matched has no accepted).
std::vector<ClassCount> class_counts(const compare::Comparison& comparison) {
    std::vector<ClassCount> counts;
    for (std::size_t k = 0; k < compare::kClasses; ++k) {
        const compare::ClassTally& tally = comparison.classes[k];
        ClassCount& count = counts.emplace_back();
        count.name = compare::class_name(static_cast<compare::VarianceClass>(k));
        count.count = static_cast<std::uint64_t>(tally.open.count);
        count.amount = tally.open.amount.text();
        if (k == static_cast<std::size_t>(compare::VarianceClass::Matched)) continue;
        count.accepted = static_cast<std::uint64_t>(tally.accepted.count);
        count.accepted_amount = tally.accepted.amount.text();
    }
    return counts;
}

// The first findings, then how many more --json lists.
std::vector<std::string> diagnosis_shown(const compare::Variance& v) {
    if (!v.details().diagnosis) return {};
    const std::vector<std::string> lines = compare::diagnosis_lines(*v.details().diagnosis);
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < lines.size() && i < kMaxFindingsShown; ++i) {
        shown.push_back(line_text(lines[i]));
    }
    if (lines.size() > kMaxFindingsShown) {
        shown.push_back(std::to_string(lines.size() - kMaxFindingsShown) +
                        " more, which --json lists");
    }
    return shown;
}

Variance shown_variance(const compare::Variance& v, bool explained) {
    return {line_text(v.loan),
            line_text(v.employee),
            concept_shown(v),
            page_amount(v.ours),
            page_amount(v.reference),
            page_amount(v.difference),
            std::string{compare::class_name(v.klass)},
            v.accepted,
            lapse_or_reason(v),
            v.explanation && explained ? compare::explanation_lines(*v.explanation)
                                       : std::vector<std::string>{},
            diagnosis_shown(v)};
}

// The classes, the first kMaxVariances variances (the first kMaxExplained
// with their explanation) and the accepted entries that no longer occur.
Comparison shown_comparison(const compare::Comparison& comparison) {
    Comparison shown;
    shown.classes = class_counts(comparison);
    const std::size_t listed = std::min(comparison.variances.size(), kMaxVariances);
    shown.variances_left_out = comparison.variances.size() - listed;
    for (std::size_t i = 0; i < listed; ++i) {
        shown.variances.push_back(shown_variance(comparison.variances[i], i < kMaxExplained));
    }
    for (const compare::AcceptedEntry& entry : comparison.resolved) {
        shown.resolved.push_back(line_text(entry.loan) + " " + line_text(entry.concept_code) +
                                 ": " + line_text(entry.reason));
    }
    return shown;
}

// The loan table's rows: our loans, each posting with its class, then the
// loans that only the reference has. A loan's rank is its largest
// variance's. Each variance is placed in one row.
class LoanRows {
public:
    explicit LoanRows(const compare::Comparison& comparison)
        : comparison_(comparison), placed_(comparison.variances.size(), false) {
        for (std::size_t i = 0; i < comparison.variances.size(); ++i) {
            by_loan_[comparison.variances[i].loan].push_back(i);
        }
    }

    // Our loan whose postings are `postings` (one loan and employee).
    void add_our_loan(std::span<const compare::Posting> postings, LoanSelection& selection) {
        LoanRow row{line_text(postings.front().loan), line_text(postings.front().employee), {}, {}};
        std::optional<std::size_t> rank;
        const auto found = by_loan_.find(postings.front().loan);
        const std::vector<std::size_t> none;
        const std::vector<std::size_t>& variances = found == by_loan_.end() ? none : found->second;
        for (const compare::Posting& posting : postings) {
            row.postings.push_back(our_posting(posting, variances, rank));
        }
        add_reference_only_concepts(row, variances, rank);
        selection.add(row, rank);
    }

    // The loans that one side lacks altogether and no row of ours showed.
    void add_whole_loans(LoanSelection& selection) {
        for (std::size_t i = 0; i < comparison_.variances.size(); ++i) {
            const compare::Variance& v = comparison_.variances[i];
            if (placed_[i] || !v.whole_loan()) continue;
            LoanRow row{line_text(v.loan), line_text(v.employee), {}, {}};
            for (const compare::Part& part : v.details().parts) {
                row.postings.push_back({line_text(part.concept_code), std::nullopt,
                                        page_amount(part.amount),
                                        std::string{compare::class_name(v.klass)}, v.accepted});
            }
            selection.add(row, i);
        }
    }

private:
    // A posting of ours with the class of its variance, if any; the
    // reference's amount is shown once, with the first posting it concerns.
    LoanPosting our_posting(const compare::Posting& posting,
                            const std::vector<std::size_t>& variances,
                            std::optional<std::size_t>& rank) {
        LoanPosting shown{line_text(posting.concept_code), posted(posting.amount), std::nullopt,
                          "matched"};
        for (std::size_t i : variances) {
            const compare::Variance& v = comparison_.variances[i];
            if (!v.whole_loan() && v.concept_code != posting.concept_code) continue;
            shown.variance_class = compare::class_name(v.klass);
            shown.accepted = v.accepted;
            if (!placed_[i] && !v.whole_loan()) shown.reference = page_amount(v.reference);
            placed_[i] = true;
            rank = std::min(rank.value_or(i), i);
        }
        return shown;
    }

    // Concepts of this loan that only the reference posts.
    void add_reference_only_concepts(LoanRow& row, const std::vector<std::size_t>& variances,
                                     std::optional<std::size_t>& rank) {
        for (std::size_t i : variances) {
            const compare::Variance& v = comparison_.variances[i];
            if (placed_[i] || v.whole_loan()) continue;
            placed_[i] = true;
            rank = std::min(rank.value_or(i), i);
            if (v.klass == compare::VarianceClass::Employee) continue;  // the loan's, shown above
            row.postings.push_back({line_text(v.concept_code), std::nullopt,
                                    page_amount(v.reference),
                                    std::string{compare::class_name(v.klass)}, v.accepted});
        }
    }

    const compare::Comparison& comparison_;
    std::unordered_map<std::string_view, std::vector<std::size_t>> by_loan_;
    std::vector<bool> placed_;
};

// The loan table of the page; returns how many of our loans post anything.
std::uint64_t add_loan_table(ReviewPage& page, const compare::Comparison& comparison,
                             const compare::Side& ours) {
    LoanRows rows{comparison};
    LoanSelection selection;
    std::uint64_t loans_with_postings = 0;
    const std::vector<compare::Posting>& postings = ours.postings();
    for (std::size_t first = 0; first < postings.size();) {
        std::size_t end = first + 1;
        while (end < postings.size() && postings[end].loan == postings[first].loan &&
               postings[end].employee == postings[first].employee) {
            ++end;
        }
        ++loans_with_postings;
        rows.add_our_loan(std::span{postings}.subspan(first, end - first), selection);
        first = end;
    }
    rows.add_whole_loans(selection);
    page.loans_rule = selection.rule();
    const std::uint64_t seen = selection.loans_seen();
    page.loans = selection.take();
    page.loans_left_out = seen - page.loans.size();
    return loans_with_postings;
}

}  // namespace

ReviewPage comparison_page(const compare::Comparison& comparison, const compare::Side& ours,
                           const compare::Side& reference, SideFacts ours_facts,
                           SideFacts reference_facts, const ConceptRoles& roles) {
    ReviewPage page;
    fill_totals(ours_facts, ours, comparison.concepts, true);
    fill_totals(reference_facts, reference, comparison.concepts, false);
    add_concept_totals(page, comparison, ours, roles);
    page.comparison = shown_comparison(comparison);
    const std::uint64_t loans_with_postings = add_loan_table(page, comparison, ours);
    if (ours_facts.loans) {
        page.loans_without_posting =
            *ours_facts.loans > loans_with_postings ? *ours_facts.loans - loans_with_postings : 0;
    }
    page.sides.push_back(std::move(ours_facts));
    page.sides.push_back(std::move(reference_facts));
    return page;
}

}  // namespace talvo::standin::html
