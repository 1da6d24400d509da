/*
 * Gathers what is needed while a run is being settled, then explains the wanted loans from it.
 * loan() copies each wanted loan and packs every loan number into one text; add() keeps a call
 * only if its index belongs to a loan already copied, so a loan must be told before its call.
 * explain() comes last and pairs loans with calls again by index.
 */
#include "standin/settle/loans_to_explain.h"

#include <algorithm>
#include <utility>

#include "core/records.h"
#include "standin/settle/closest_name.h"

namespace talvo::standin {

void LoanNumbers::add(std::string_view number) {
    text_.append(number);
    text_.push_back('\0');
}

std::optional<std::string> LoanNumbers::closest_to(std::string_view name) const {
    ClosestName closest{name};
    const std::string_view all{text_};
    for (std::size_t begin = 0; begin < all.size();) {
        // A NUL is always found, as add() ends each number with one. For "A1" and "B2" the text
        // has 6 characters: begin goes 0, 3, 6 and the loop ends.
        const std::size_t end = all.find('\0', begin);
        closest.consider(all.substr(begin, end - begin));
        begin = end + 1;
    }
    return closest.result();
}

// The list keeps the order asked for, the set answers the lookup made for every loan of the run.
LoansToExplain::LoansToExplain(const std::vector<std::string>& wanted)
    : wanted_in_order_(wanted), wanted_(wanted.begin(), wanted.end()) {}

void LoansToExplain::loan(const Loan& loan) {
    const std::string_view number = records::get(loan.record, records::MSP_PRESTAMO);
    if (wanted_.contains(number)) loans_.push_back(loan);
    numbers_.add(number);
}

void LoansToExplain::add(CallResult&& call) {
    if (wanted(call.index)) calls_.push_back(std::move(call));
}

bool LoansToExplain::wanted(std::size_t index) const {
    return std::any_of(loans_.begin(), loans_.end(),
                       [&](const Loan& loan) { return loan.index == index; });
}

ExplainedLoans LoansToExplain::explain(const RunData& data, talvo_procedure procedure) const {
    ExplainedLoans result;
    std::set<std::string, std::less<>> done;
    for (const std::string& number : wanted_in_order_) {
        if (!done.insert(number).second) continue;
        bool found = false;
        for (const Loan& loan : loans_) {
            if (records::get(loan.record, records::MSP_PRESTAMO) != number) continue;
            found = true;
            // Matched by index, since several loans may share one number.
            const auto call = std::find_if(calls_.begin(), calls_.end(), [&](const CallResult& c) {
                return c.index == loan.index;
            });
            // A loan with no kept call passes null, and explain_loan() then checks against its own
            // normal call.
            result.explained.push_back(explain_loan(
                data, loan, procedure, call != calls_.end() ? &call->postings : nullptr));
        }
        // The first number without a loan ends the work; loans explained before it stay in the
        // result.
        if (!found) {
            result.missing = number;
            result.closest = numbers_.closest_to(number);
            return result;
        }
    }
    return result;
}

}  // namespace talvo::standin
