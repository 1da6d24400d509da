// Each posting of a settled call in words and figures, worked out again here
// from what the call was given: the run's period and payroll type, the loan
// and concept buffers as positioned, the two loan fields as the call left
// them, and the answers its service calls logged (the method, rate kind and
// periods settings, the balance). For example:
//
//   interest INT = balance 1,000,000 × rate 1.80876% for 1 period
//     (compound: 24% over 12 periods) = 18,087.6, rounded to 18,088
//   instalment PRES = the loan's instalment 50,000
//   charge CARGO = 1.25% of base 1,000,000 × 15 days × 1 / (30 × 1,000) = 6.25
//
// A sentence ends with the amount it works out. It is given only when that
// amount is, bit for bit, the one posted under that code in that place;
// otherwise the posting reads "INT posted 18,088" and nothing more: a
// sentence is never a guess.
//
// API
//   CallWords call_words(data, loan, concept_record, call)
//     `postings`: one line per posting of `call`, in its order. `loan` and
//     `concept_record` are the buffers as positioned before the call; `call`
//     must hold its service log (ServiceLog::Kept).
//     `not_posted`: what the call worked out or looked at but did not post,
//     and why, one line each: an amount not above 0, interest not yet due, a
//     loan whose interest mode bears none, a charge whose base is not above
//     the minimum or whose balance is not above 0. Empty unless every posting
//     of the call is the one worked out, so that no line is a guess.
//   std::string figure_text(double value)
//     The shortest text that reads back as `value`, its whole part in groups
//     of three: "24,708,246", "6.25", "-0.5"; "nan", "inf" as real text.
#pragma once

#include <string>
#include <vector>

#include "standin/run_data.h"

namespace talvo::standin {

struct CallWords {
    std::vector<std::string> postings;
    std::vector<std::string> not_posted;
};

CallWords call_words(const RunData& data, const LoanBuffer& loan,
                     const ConceptBuffer& concept_record, const CallResult& call);

std::string figure_text(double value);

}  // namespace talvo::standin
