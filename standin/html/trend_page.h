// The trend page of a cycle register (`talvo report --html OUT REGISTER`):
// the register's cycles as `talvo cycles` reads them, read off the same
// summaries. Two charts, drawn here as SVG, show each cycle's variances and
// their amounts, open and accepted apart and stacked by class; a table gives
// each cycle's summary, its trend against the one before and what to look
// at, and another the figures of the charts. The page has the review page's
// style sheet and policy, and no script: nothing on it needs one.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "standin/compare/cycle_register.h"

namespace talvo::standin::html {

// The flags of one cycle shown at most; the rest are counted
// (`talvo cycles` lists them all).
inline constexpr std::size_t kMaxFlagsShown = 100;

void write_trend_page(const std::string& register_file,
                      const std::vector<compare::CycleSummary>& cycles, std::ostream& out);

}  // namespace talvo::standin::html
