// The single pass over a run file's JSON: checks every key and value as the
// parser hands it over and fills the run's buffers. The loans are handed on
// one at a time as they are read; what can only be checked once the document
// has ended is handed on in ParsedRunFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "standin/run_data.h"
#include "standin/run_file/run_file_input.h"
#include "standin/run_file/run_file_links.h"
#include "standin/run_file/run_file_values.h"

namespace talvo::standin {

struct ParsedRunFile {
    RunData data;
    BalanceTable balances;  // in the order of `balances`
    std::size_t loans = 0;  // how many were read
    // Each "concept" of a loan, once, with the first loan that gives it.
    std::map<std::string, std::size_t, std::less<>> loan_concepts;
    // Every other top-level key came before "loans": nothing the loans
    // depend on can follow them.
    bool all_before_loans = false;
};

// What becomes of the loans of a document as they are read.
enum class LoansPlan : std::uint8_t {
    Take,  // each is handed to loan()
    Copy,  // each is checked only, and the array copied to be read again
};

// Receives the loans of a document in order, as they are read.
class LoanHandler {
public:
    virtual ~LoanHandler() = default;
    // The "loans" array begins; `so_far` holds what came before it.
    virtual LoansPlan loans_begin(ParsedRunFile& so_far) {
        (void)so_far;
        return LoansPlan::Take;
    }
    // One loan, with its index set, and its "concept" as given; false stops
    // the reading (not a problem of the document).
    virtual bool loan(Loan& loan, std::string_view concept_code) = 0;
};

// What is read: a whole document, or only a loans array copied from one.
enum class DocumentPart : std::uint8_t { Whole, Loans };

struct DocumentOutcome {
    std::optional<RunFileProblem> problem;
    bool stopped = false;             // the handler stopped the reading
    std::string read_error;           // reading the stream failed
    std::FILE* loans_copy = nullptr;  // the loans array, when they were copied (the caller's)
};

// Reads the document from `input` into `parsed`, handing each loan to
// `loans`; the first problem stops it.
DocumentOutcome parse_run_document(RunFileInput& input, ParsedRunFile& parsed, LoanHandler& loans,
                                   DocumentPart part = DocumentPart::Whole);

}  // namespace talvo::standin
