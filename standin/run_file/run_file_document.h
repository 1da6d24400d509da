// The single pass over a run file's JSON: checks every key and value as the
// parser hands it over and fills the run's buffers. The loans are handed on
// one at a time as they are read; what can only be checked once the document
// has ended is handed on in ParsedRunFile.
#pragma once

#include <cstddef>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "standin/run_data.h"
#include "standin/run_file/run_file_links.h"
#include "standin/run_file/run_file_values.h"

namespace talvo::standin {

struct ParsedRunFile {
    RunData data;
    BalanceTable balances;  // in the order of `balances`
    std::size_t loans = 0;  // how many were read
    // Each "concept" of a loan, once, with the first loan that gives it.
    std::map<std::string, std::size_t, std::less<>> loan_concepts;
    // A top-level key after "loans": the loans were read before all that
    // they depend on.
    bool keys_after_loans = false;
};

// Receives the loans of a document in order, as they are read.
class LoanHandler {
public:
    virtual ~LoanHandler() = default;
    // The "loans" array begins; `so_far` holds what came before it.
    virtual void loans_begin(ParsedRunFile& so_far) { (void)so_far; }
    // One loan, with its index set, and its "concept" as given; false stops
    // the reading (not a problem of the document).
    virtual bool loan(Loan& loan, std::string_view concept_code) = 0;
};

// The two parsers: the fast one, and the one whose messages name every
// syntax error (and whose reading is the reference).
enum class JsonParser : std::uint8_t { Fast, Exact };

struct DocumentOutcome {
    std::optional<RunFileProblem> problem;
    // The fast parser stopped at bytes it did not take: only the exact one
    // says what is wrong there (or that nothing is).
    bool ask_exact = false;
    bool stopped = false;    // the handler stopped the reading
    std::string read_error;  // reading the stream failed
};

// Reads the whole document from `in` into `parsed`, handing each loan to
// `loans`; the first problem stops it. `keep_balances` false skips storing
// the balances (a second reading of a document that was read before).
DocumentOutcome parse_run_document(std::istream& in, JsonParser parser, ParsedRunFile& parsed,
                                   LoanHandler& loans, bool keep_balances = true);

}  // namespace talvo::standin
