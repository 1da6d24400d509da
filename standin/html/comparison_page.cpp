#include "standin/html/comparison_page.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <unordered_map>

#include "core/real_text.h"
#include "standin/compare/amounts.h"
#include "standin/compare/compare_outputs.h"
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
    if (v.accepted || !v.accepted_for) return line_text(v.reason);
    const std::string text = compare::acceptance_text(v);
    return text.substr(text.find(':') + 2);
}

std::string concept_shown(const compare::Variance& v) {
    if (v.klass == compare::VarianceClass::Employee) {
        return "employee: ours " + line_text(v.employee) + ", reference " +
               line_text(v.reference_employee);
    }
    if (!v.whole_loan()) return line_text(v.concept_code);
    std::string out = "whole loan:";
    for (std::size_t i = 0; i < v.parts.size(); ++i) {
        out += (i == 0 ? " " : ", ") + line_text(v.parts[i].concept_code) + " " +
               v.parts[i].amount.text();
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

}  // namespace

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one to split
ReviewPage comparison_page(const compare::Comparison& comparison, const compare::Side& ours,
                           const compare::Side& reference, SideFacts ours_facts,
                           SideFacts reference_facts, const ConceptRoles& roles) {
    ReviewPage page;
    fill_totals(ours_facts, ours, comparison.concepts, true);
    fill_totals(reference_facts, reference, comparison.concepts, false);

    // Our amounts per concept code, for the entries and the histograms.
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

    Comparison shown;
    for (std::size_t k = 0; k < compare::kClasses; ++k) {
        const compare::ClassTally& tally = comparison.classes[k];
        ClassCount& count = shown.classes.emplace_back();
        count.name = compare::class_name(static_cast<compare::VarianceClass>(k));
        count.count = static_cast<std::uint64_t>(tally.open.count);
        count.amount = tally.open.amount.text();
        if (k == static_cast<std::size_t>(compare::VarianceClass::Matched)) continue;
        count.accepted = static_cast<std::uint64_t>(tally.accepted.count);
        count.accepted_amount = tally.accepted.amount.text();
    }
    const std::size_t listed = std::min(comparison.variances.size(), kMaxVariances);
    shown.variances_left_out = comparison.variances.size() - listed;
    for (std::size_t i = 0; i < listed; ++i) {
        const compare::Variance& v = comparison.variances[i];
        shown.variances.push_back(
            {line_text(v.loan), line_text(v.employee), concept_shown(v), page_amount(v.ours),
             page_amount(v.reference), page_amount(v.difference),
             std::string{compare::class_name(v.klass)}, v.accepted, lapse_or_reason(v),
             v.explanation && i < kMaxExplained ? compare::explanation_lines(*v.explanation)
                                                : std::vector<std::string>{}});
    }
    for (const compare::AcceptedEntry& entry : comparison.resolved) {
        shown.resolved.push_back(line_text(entry.loan) + " " + line_text(entry.concept_code) +
                                 ": " + line_text(entry.reason));
    }
    page.comparison = std::move(shown);

    // The loan table: our loans, each posting with its class, then the loans
    // that only the reference has. A loan's rank is its largest variance's.
    std::unordered_map<std::string_view, std::vector<std::size_t>> by_loan;
    for (std::size_t i = 0; i < comparison.variances.size(); ++i) {
        by_loan[comparison.variances[i].loan].push_back(i);
    }
    std::vector<bool> placed(comparison.variances.size(), false);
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
        LoanRow row{line_text(postings[first].loan), line_text(postings[first].employee), {}, {}};
        std::optional<std::size_t> rank;
        const auto found = by_loan.find(postings[first].loan);
        const std::vector<std::size_t> none;
        const std::vector<std::size_t>& variances = found == by_loan.end() ? none : found->second;
        for (std::size_t p = first; p < end; ++p) {
            LoanPosting shown_posting{line_text(postings[p].concept_code),
                                      posted(postings[p].amount), std::nullopt, "matched"};
            for (std::size_t i : variances) {
                const compare::Variance& v = comparison.variances[i];
                if (!v.whole_loan() && v.concept_code != postings[p].concept_code) continue;
                shown_posting.variance_class = compare::class_name(v.klass);
                shown_posting.accepted = v.accepted;
                if (!placed[i] && !v.whole_loan())
                    shown_posting.reference = page_amount(v.reference);
                placed[i] = true;
                rank = std::min(rank.value_or(i), i);
            }
            row.postings.push_back(std::move(shown_posting));
        }
        // Concepts of this loan that only the reference posts.
        for (std::size_t i : variances) {
            const compare::Variance& v = comparison.variances[i];
            if (placed[i] || v.whole_loan()) continue;
            placed[i] = true;
            if (v.klass == compare::VarianceClass::Employee) {  // the loan's, shown above
                rank = std::min(rank.value_or(i), i);
                continue;
            }
            row.postings.push_back({line_text(v.concept_code), std::nullopt,
                                    page_amount(v.reference),
                                    std::string{compare::class_name(v.klass)}, v.accepted});
            rank = std::min(rank.value_or(i), i);
        }
        selection.add(row, rank);
        first = end;
    }
    for (std::size_t i = 0; i < comparison.variances.size(); ++i) {
        const compare::Variance& v = comparison.variances[i];
        if (placed[i] || !v.whole_loan()) continue;
        LoanRow row{line_text(v.loan), line_text(v.employee), {}, {}};
        for (const compare::Part& part : v.parts) {
            row.postings.push_back({line_text(part.concept_code), std::nullopt,
                                    page_amount(part.amount),
                                    std::string{compare::class_name(v.klass)}, v.accepted});
        }
        selection.add(row, i);
    }
    if (ours_facts.loans) {
        page.loans_without_posting =
            *ours_facts.loans > loans_with_postings ? *ours_facts.loans - loans_with_postings : 0;
    }
    page.loans_rule = selection.rule();
    const std::uint64_t seen = selection.loans_seen();
    page.loans = selection.take();
    page.loans_left_out = seen - page.loans.size();
    page.sides.push_back(std::move(ours_facts));
    page.sides.push_back(std::move(reference_facts));
    return page;
}

}  // namespace talvo::standin::html
