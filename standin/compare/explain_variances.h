// Explanations of variances: each loan settled again on its own with every
// trace setting answered on (standin/settle/explain.h), its trace lines and
// service calls attached to the variance, and its postings checked against
// what the run posted for the loan.
#pragma once

#include <cstddef>
#include <vector>

#include "standin/compare/comparison.h"
#include "standin/compare/sources.h"
#include "talvo/talvo.h"

namespace talvo::standin::compare {

// Explains `limit` variances from the `first` on, those whose loan `inputs`
// holds; the loans are read from the inputs in one pass. Returns how many
// were explained.
std::size_t explain_variances(Comparison& comparison, const Side& ours, LoanInputs& inputs,
                              talvo_procedure procedure, std::size_t limit, std::size_t first = 0);
// Explains the variances at `indexes`, as above.
std::size_t explain_variances(Comparison& comparison, const Side& ours, LoanInputs& inputs,
                              talvo_procedure procedure, const std::vector<std::size_t>& indexes);

}  // namespace talvo::standin::compare
