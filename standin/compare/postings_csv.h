// The CSV files of a comparison: the postings of another payroll system (a
// reference), the concept map and the accepted variances.
//
// The dialect, as payroll systems export it: a header row naming the columns
// (matched case-insensitively, blanks around a name ignored; columns not
// asked for are ignored); the separator `,`, `;` or a tab, whichever the
// header line holds most, and none in a file of one column, whose header
// line holds none of them (each line is then its one field); quoting as RFC 4180; UTF-8, with or
// without a byte order mark; LF or CRLF. Blanks around a field are dropped. Every row has as many
// fields as the header; no field holds a NUL. Parsing is libcsv's, in strict mode.
//
// A file with no header is read by position: every row has as many fields
// as the first.
//
// Amounts: a decimal number with an optional sign and exponent, or, with
// `;` as separator, a decimal comma instead of the point ("1234,5"); never
// both, and no thousands separators, unless a NumberFormat says otherwise
// (exported_numbers.h).
//
// A file that breaks any of this throws CsvError, whose message names the
// file, the line, the column and what is wrong:
//   ref.csv:12: column 3 (amount): not a number: "12,5x"
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "standin/compare/comparison.h"
#include "standin/compare/exported_numbers.h"
#include "standin/compare/sha256.h"

namespace talvo::standin::compare {

struct CsvError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// CsvRow::separator() of a file of one column.
inline constexpr char kNoSeparator = '\0';

struct CsvColumn {
    CsvColumn(std::string_view column_name, bool is_required = true)
        : name(column_name), required(is_required) {}
    std::string_view name;  // lower case
    bool required = true;
    std::string heading;       // lower case; empty: `name` is the heading
    std::size_t position = 0;  // from 1, in a file with no header
};

// One data row: the fields of the columns asked for, in their order.
class CsvRow {
public:
    // The field of column `i` of those asked for, without the apostrophe
    // that keeps a formula-like text from being run (formula_like) and the
    // blanks around it; empty when the file lacks that (optional) column.
    std::string_view field(std::size_t i) const;
    // The same with its blanks, for a text kept as given.
    std::string_view text(std::size_t i) const;
    bool has(std::size_t i) const { return columns_[i].has_value(); }
    // Column `i`'s number in the file, from 1 (0 when the file lacks it), as
    // fail() names it.
    std::size_t column_number(std::size_t i) const { return columns_[i] ? *columns_[i] + 1 : 0; }
    std::int64_t line() const noexcept { return line_; }
    // kNoSeparator in a file of one column.
    char separator() const noexcept { return separator_; }
    // Throws CsvError for column `i` of this row.
    [[noreturn]] void fail(std::size_t i, std::string_view what) const;

private:
    friend class CsvReader;
    std::string path_;
    const std::vector<CsvColumn>* asked_ = nullptr;
    std::vector<std::optional<std::size_t>> columns_;  // asked -> field index in the file
    std::vector<std::size_t> header_numbers_;          // asked -> column number, from 1
    std::string text_;                                 // the row's fields, one after another
    std::vector<std::size_t> ends_;                    // where each field ends in text_
    std::int64_t line_ = 0;
    char separator_ = ',';
};

// Whether a spreadsheet would run `text` as a formula: it begins with `=`,
// `+`, `-`, `@`, a tab or a CR once any leading apostrophes are skipped.
// Such a text is written with one more leading apostrophe, which a
// spreadsheet shows as text, and CsvRow::field takes it off again, so that
// every text reads back as it was written.
bool formula_like(std::string_view text);

// Reads `path` ("-" is standard input), handing each data row to `each`.
// With `has_header` false, the columns are found by their positions; with
// `only_asked` a heading that no column asked for is an error (a misspelt
// name is never ignored). Every byte read is added to `digest` when given.
void read_csv(const std::string& path, const std::vector<CsvColumn>& columns,
              const std::function<void(const CsvRow&)>& each, bool has_header = true,
              bool only_asked = false, Sha256* digest = nullptr);

// Column `i` of `row` as an amount; throws CsvError when it is none.
double csv_amount(const CsvRow& row, std::size_t i, const NumberFormat& format = {});

// Where each field of a postings CSV is: a heading, or a position from 1.
struct ColumnChoice {
    std::string heading;  // lower case
    std::size_t position = 0;
};

// How a postings CSV is written, as its system exports it.
struct PostingsFormat {
    // By field (loan, concept, amount, employee, period); a field not named
    // is the column of its own name.
    NameMap<ColumnChoice> columns;
    bool has_header = true;
    NumberFormat numbers;
    // Only the rows of this period are read (the period column must be chosen).
    std::optional<std::string> period;
};

// `--columns FILE`: `field,column`, the column a heading, or with no header
// a position from 1.
NameMap<ColumnChoice> read_postings_columns(const std::string& path, bool has_header);

// The rows of a postings CSV that `format` picks, each with its fields in
// the order loan, employee, concept, amount, period; every byte read is
// added to `digest` when given.
void for_each_posting_row(const std::string& path, const PostingsFormat& format,
                          const std::function<void(const CsvRow&)>& each, Sha256* digest = nullptr);

// A postings CSV (`loan,employee,concept,amount`, employee and period
// optional) as a side; the period column's values are kept on the side.
Side read_postings_csv(const std::string& path, const PostingsFormat& format = {});

// `--map FILE`: `reference,ours`, one row per reference code.
NameMap<std::string> read_concept_map(const std::string& path);

// `--accepted FILE`: `loan,concept,reason`.
std::vector<AcceptedEntry> read_accepted(const std::string& path);

}  // namespace talvo::standin::compare
