/*
 * Gathers a run's postings into totals per concept and a choice of loans, then turns them into the
 * page model. Whole calls come in through add() and single postings through add_posting(); both go
 * through count_posting(), which keeps the running totals and fills the loan's row. finish()
 * closes the last loan and builds the page from this state, so it comes after all the input. The
 * roles that label the totals are worked out beforehand from the run's concept records.
 */
#include "standin/html/run_page.h"

#include <array>

#include "core/dates.h"
#include "core/real_text.h"
#include "core/records.h"
#include "standin/html/page_text.h"
#include "standin/output/amount_text.h"
#include "standin/output/utf8_text.h"
#include "standin/trailing_blanks.h"

namespace talvo::standin::html {
namespace {

std::string date_text(records::StoredDate stored) {
    std::array<char, dates::kDateTextMax> text;
    return {text.data(), dates::date_text(dates::day_number(stored), text.data())};
}

}  // namespace

SideFacts run_facts(const RunData& data) {
    SideFacts facts;
    const std::string from = date_text(records::get(data.period, records::CPR_F_Ini));
    const std::string to = date_text(records::get(data.period, records::CPR_F_Fin));
    // With neither date the period stays empty, which the page takes as not known; with one date,
    // the other side of " to " is blank.
    if (!from.empty() || !to.empty()) facts.period = from + " to " + to;
    facts.year_month = line_text(data.glo_ano) + "/" + line_text(data.glo_mes);
    const PayrollTypeBuffer& type = data.payroll_type;
    facts.payroll_type =
        "TNM:Dias " + talvo::real_text(records::get(type, records::TNM_Dias)) + ", TNM:Fct_Num " +
        talvo::real_text(records::get(type, records::TNM_Fct_Num)) + ", TNM:Fct_Den " +
        talvo::real_text(records::get(type, records::TNM_Fct_Den));
    return facts;
}

ConceptRoles concept_roles(const RunData& data) {
    ConceptRoles roles;
    // A code that has more than one role keeps the first one found in this
    // order, which is the module's order of posting.
    for (const auto& [field, role] : {std::pair{records::CMP_CPTO_I, "interest"},
                                      std::pair{records::CMP_CONCEPTO, "instalment"},
                                      std::pair{records::CMP_CPTO_C, "charge"}}) {
        // The records are the inner loop, so the role's rank decides and not the record's place: a
        // code that is a charge in the first record and interest in the second is "interest".
        for (const ConceptBuffer& concept_record : data.concepts) {
            const std::string_view code =
                without_trailing_blanks(records::get(concept_record, field));
            if (!code.empty()) roles.try_emplace(std::string{code}, role);
        }
    }
    return roles;
}

std::string role_of(const ConceptRoles& roles, std::string_view code) {
    // The keys were stored without trailing blanks, so a padded code has to lose its own to match.
    const auto found = roles.find(without_trailing_blanks(code));
    return found == roles.end() ? std::string{} : found->second;
}

RunPageBuilder::RunPageBuilder(ConceptRoles roles) : roles_(std::move(roles)) {}

void RunPageBuilder::add(const CallResult& call) {
    LoanRow row{line_text(call.loan), line_text(call.employee), {}, {}};
    for (const EntryBuffer& entry : call.postings) {
        count_posting(records::get(entry, records::TAB_N_Concepto),
                      records::get(entry, records::TAB_N_Valor), row);
    }
    // A call without postings is passed on too, so that its loan counts as seen.
    selection_.add(row);
}

void RunPageBuilder::add_posting(std::string_view loan, std::string_view employee,
                                 std::string_view code, double amount) {
    postings_only_ = true;
    // A new loan or employee closes the open row, so a loan's postings must come together: loans
    // A, A, B, A give three rows.
    if (posted_ && (loan != posted_loan_ || employee != posted_employee_)) end_posted_loan();
    if (!posted_) {
        posted_.emplace(LoanRow{line_text(loan), line_text(employee), {}, {}});
        posted_loan_.assign(loan);
        posted_employee_.assign(employee);
    }
    count_posting(code, amount, *posted_);
}

void RunPageBuilder::end_posted_loan() {
    // With no row open this does nothing, so finish() can call it after either kind of input.
    if (!posted_) return;
    selection_.add(*posted_);
    posted_.reset();
}

void RunPageBuilder::count_posting(std::string_view code, double amount, LoanRow& row) {
    auto found = totals_.find(code);
    if (found == totals_.end()) {
        found = totals_.try_emplace(std::string{code}).first;
        // Keeps the order in which codes first appear, which the totals and histograms follow.
        order_.emplace_back(code);
    }
    Total& total = found->second;
    ++total.entries;
    total.amount += amount;
    // Each amount is kept because a histogram's bins depend on the whole set.
    total.amounts.push_back(amount);
    ++postings_;
    grand_total_ += amount;
    // A posting has the digits of every output; totals keep the report's real text.
    row.postings.push_back(
        {line_text(code), PageAmount{amount, posted_amount_text(amount)}, std::nullopt, {}});
}

ReviewPage RunPageBuilder::finish(SideFacts facts) && {
    end_posted_loan();
    ReviewPage page;
    // Read once the last open loan has been added, or that loan would be missed.
    const std::uint64_t seen = selection_.loans_seen();
    // Postings alone tell neither the loans nor those that post nothing.
    const bool every_loan = !postings_only_ || facts.loans.has_value();
    if (!postings_only_ && !facts.loans) facts.loans = seen;
    const std::uint64_t loans = facts.loans.value_or(seen);
    facts.postings = postings_;
    // The plain double converts to a PageAmount with real text, unlike the postings' own digits.
    facts.total = grand_total_;
    page.sides.push_back(std::move(facts));
    for (const std::string& code : order_) {
        Total& total = totals_.find(code)->second;
        const std::string shown_code = line_text(code);
        ConceptTotal row{shown_code,   role_of(roles_, code), total.entries,
                         total.amount, std::nullopt,          std::nullopt};
        std::string title = shown_code;
        if (!row.role.empty()) title += " (" + row.role + ")";
        page.spreads.push_back(make_histogram(std::move(title), total.amounts));
        page.totals.push_back(std::move(row));
        total.amounts = {};
    }
    // Loans the source names without postings are counted, if not listed.
    if (every_loan) {
        // With 1,000 loans named, 990 seen and 5 of those without postings, this gives 5 + 10 =
        // 15.
        page.loans_without_posting =
            selection_.loans_without_posting() + (loans > seen ? loans - seen : 0);
    }
    page.loans_rule = selection_.rule();
    page.loans = selection_.take();
    // The test keeps the unsigned subtraction from wrapping when fewer loans are named than
    // listed.
    page.loans_left_out = loans > page.loans.size() ? loans - page.loans.size() : 0;
    return page;
}

}  // namespace talvo::standin::html
