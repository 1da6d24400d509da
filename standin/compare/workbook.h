// A comparison as a spreadsheet workbook, for an auditor to filter and sum:
//
//   Summary    what was compared (the comparison's sources: each side, the
//              files read, every option given or default, the program),
//              then per class the count and amount, open and accepted apart
//   Concepts   per concept: ours, reference, difference
//   Variances  the variance CSV's rows, amounts as numeric cells, the header
//              frozen and filtered; continued on "Variances 2", ... once a
//              sheet holds `sheet_rows` rows
//   Accepted   the accepted entries as read
//
// Texts are string cells (never formulas, whatever they start with), repaired
// to valid UTF-8. An amount is the numeric cell of its nearest real.
#pragma once

#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "standin/compare/comparison.h"

namespace talvo::standin::compare {

struct WorkbookError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The rows a worksheet holds, its header included.
inline constexpr std::size_t kSheetRows = 1'048'576;

struct WorkbookContents {
    std::vector<AcceptedEntry> accepted;
    std::size_t sheet_rows = kSheetRows;  // at least 2
};

// Writes the whole workbook to `out`, the caller checking the stream.
// Throws WorkbookError for what the workbook could not hold ("sheet
// Variances, row 4, column 9: a text is longer than a cell holds") or what
// kept it from being built ("cannot write: File too large"); the caller
// names the file.
void write_compare_workbook(const Comparison& comparison, const WorkbookContents& contents,
                            std::ostream& out);

}  // namespace talvo::standin::compare
