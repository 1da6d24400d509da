// What explaining a few loans of a run keeps of its settlement (a sink of
// payroll.h): a copy of each loan named and its call, and every loan number,
// for a suggestion when a loan named is not in the run. Then each loan named
// is settled again alone with tracing on (explain.h).
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "standin/run_data.h"
#include "standin/settle/explain.h"
#include "standin/settle/payroll.h"

namespace talvo::standin {

// Every loan number of a run in the order read, packed in one text, each
// ended by a NUL (which no field text holds): all a suggestion for a loan
// asked for that is missing needs, in about 10 bytes a loan.
class LoanNumbers {
public:
    void add(std::string_view number);
    std::optional<std::string> closest_to(std::string_view name) const;

private:
    std::string text_;
};

// The loans named, explained in the order named (each number once, every
// loan of that number); or the first number the run holds no loan of, with
// the closest one it holds.
struct ExplainedLoans {
    std::vector<LoanExplanation> explained;
    std::optional<std::string> missing;
    std::optional<std::string> closest;
};

class LoansToExplain final : public PayrollSink {
public:
    explicit LoansToExplain(const std::vector<std::string>& wanted);

    void loan(const Loan& loan) override;
    void add(CallResult&& call) override;

    // Once the run has been settled into this sink. Throws SettlementError.
    ExplainedLoans explain(const RunData& data, talvo_procedure procedure) const;

private:
    bool wanted(std::size_t index) const;

    const std::vector<std::string> wanted_in_order_;
    const std::set<std::string, std::less<>> wanted_;
    std::vector<Loan> loans_;
    std::vector<CallResult> calls_;
    LoanNumbers numbers_;
};

}  // namespace talvo::standin
