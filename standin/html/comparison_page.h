// The review page of a parallel run, read off the comparison
// (standin/compare/comparison.h) and its two sides: nothing is worked out
// again. Totals, differences, classes and variances are the comparison's,
// so the page shows what `talvo compare` reports; the sides give the amounts
// of the histograms and the postings of the loan table.
//
// A loan that one side lacks altogether shows its concepts and amounts in
// the Concept column ("whole loan: INTV 233607, VIV 300000"). The first
// kMaxExplained variances carry their explanation, when one was made: the
// postings of the loan settled again, its trace lines and its service calls,
// as `talvo compare` writes them.
#pragma once

#include "standin/compare/comparison.h"
#include "standin/html/review_page.h"
#include "standin/html/run_page.h"

namespace talvo::standin::html {

// `ours` and `reference` are the page's header facts of the two sides; their
// postings and grand totals are filled in here. `roles` tells what each
// concept code posts, when our side's run data is at hand.
ReviewPage comparison_page(const compare::Comparison& comparison, const compare::Side& ours,
                           const compare::Side& reference, SideFacts ours_facts,
                           SideFacts reference_facts, const ConceptRoles& roles = {});

}  // namespace talvo::standin::html
