// The strict reader of payroll run files.
//
// A run file is read in one pass as a stream of JSON tokens, and every key and
// value is checked as it arrives: a file that is not a run file fails at its
// first wrong token, whatever its size or nesting, and never ends up in memory
// as a document (a text or number is held whole only up to a few MiB). References that may point
// forward (a loan's "concept", the balances of a loan) are resolved once the document has ended.
//
// Every problem is one RunFileError whose message is complete and names the
// file, the place and what is wrong:
//
//   run.json: loans[3].MSP:Cuota: expected a number, found a string
//   run.json: concept_settings.INT.MSP:NPer: expected a string, found a number
//   run.json: line 4, column 12: syntax error: unexpected ']'; expected a value
//   run.json: cannot read: No such file or directory
//
// A place is a path of keys and array positions from the top level; a key that
// is empty or holds characters other than letters, digits and ":_-" is shown
// quoted, as in settings["my setting"]. Syntax errors give the line and column
// of the byte where reading stopped, both counted from 1 (a column counts
// bytes); the end of the input is the column after its last byte.
#pragma once

#include <cstddef>
#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin/run_data.h"

namespace talvo::standin {

struct RunFileError : std::runtime_error {
    using runtime_error::runtime_error;
};

// The name under which standard input ("-") appears in messages.
inline constexpr std::string_view kStandardInputName = "standard input";

// Reads a run file from `in`; `display_name` is how messages name it.
RunFile read_run_file(std::string_view display_name, std::istream& in);

// Reads the run file at `path`, or standard input when `path` is "-".
RunFile read_run_file(const std::string& path);

// Hands out loans held in memory (a run file's, or a test's) in their order,
// moving each one out.
// Not safe for concurrent calls of next().
class RunFileLoanSource final : public LoanSource {
public:
    explicit RunFileLoanSource(std::vector<Loan> loans) noexcept : loans_(std::move(loans)) {}
    bool next(Loan& loan) override;

private:
    std::vector<Loan> loans_;
    std::size_t next_ = 0;
};

}  // namespace talvo::standin
