// What a comparison is written as. Each reads the Comparison only.
//
// The text report: the two sources, the counts per class, a table per
// concept (ours, reference, difference), then the variances largest first,
// the explanations of the first `explained` of them, and the accepted
// entries that no longer occur.
//
// The variance CSV: `loan,employee,concept,ours,reference,difference,class,
// accepted,reason,approved_by,approved_on,accepted_for,reference_employee,
// diagnosis`, one row per
// variance, so that a filtered copy of it is an accepted file; a loan that one side lacks gives
// one row per concept of its postings. A side without a posting is an empty
// field.
//
// Every output writes amounts alike (amounts.h): a posted amount as the
// fewest digits that read back as the same real, sums and differences
// exactly, all in plain decimal form.
//
// The JSON document: {"sources", "summary", "concepts", "variances",
// "resolved"}, with null for what one side lacks.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin/compare/comparison.h"
#include "standin/output/amount_text.h"

namespace talvo::standin::compare {

// The text report shows explanations for this many variances.
inline constexpr std::size_t kExplainedInReport = 20;

// At most `limit` variances (those `wanted`, when given): the open ones
// first, largest first, then the accepted ones.
std::vector<std::size_t> open_first(const Comparison& comparison, std::size_t limit,
                                    const std::function<bool(const Variance&)>& wanted = {});
// The variances the text report explains: open_first() of all.
std::vector<std::size_t> explained_in_report(const Comparison& comparison, std::size_t limit);

// Each writes to `out` as it goes; the caller checks the stream.
void write_compare_report(const Comparison& comparison, std::ostream& out,
                          std::size_t explained = kExplainedInReport);
void write_variance_csv(const Comparison& comparison, std::ostream& out);

// The JSON document writes its variances in batches of this many; before
// each, `before_batch(first, count)` is called when given, to fill in the
// explanations of those variances (and drop those of the batch before), so
// that the explanations of millions of variances are never all held.
inline constexpr std::size_t kJsonBatch = 50'000;
using JsonBatchHook = std::function<void(std::size_t first, std::size_t count)>;
void write_compare_json(const Comparison& comparison, std::ostream& out,
                        const JsonBatchHook& before_batch = {});

// What the Accepted column shows: "yes: REASON", "no: accepted for D, now
// E (REASON)" for an acceptance that no longer holds, else nothing.
std::string acceptance_text(const Variance& v);

// Postings as "PRES 50000, INT 18088" ("nothing" for none), codes as given.
std::string posting_list(const std::vector<std::pair<std::string, double>>& postings);

// An explanation as the report shows it under its variance, a line each
// (line texts, without indent): "posts  ..." (after a "FAULT  ..." line when
// the loan settled again posts otherwise), then "trace  ..." and "call   ...".
// The review page shows the same lines.
std::vector<std::string> explanation_lines(const Explanation& explanation);

// Appends `field` as an RFC 4180 field: quoted when it holds a separator, a
// quote, a line end or blanks at either end; valid UTF-8; a formula-like
// text after one more apostrophe (postings_csv.h: formula_like).
void append_csv_field(std::string& out, std::string_view field);
// The fewest digits that read back as `value`, in plain decimal form
// ("nan", "inf" for what is not finite), as every output writes an amount.
void append_csv_amount(std::string& out, double value);
using standin::posted_amount_text;

}  // namespace talvo::standin::compare
