// The single pass over a run file's JSON: checks every key and value as the
// parser hands it over and fills the run's buffers. What can only be checked
// once the document has ended is handed on in ParsedRunFile.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "standin/run_data.h"
#include "standin/run_file/run_file_input.h"
#include "standin/run_file/run_file_values.h"

namespace talvo::standin {

struct ParsedRunFile {
    RunFile run;                             // loans without their concept index and balances yet
    std::vector<std::string> loan_concepts;  // the "concept" of each loan, in order
    std::vector<Balance> balances;           // in the order of `balances`
};

// Reads the whole document from `input` into `parsed`; the first problem
// stops it. A failed read of the stream is not a problem of the document:
// the caller asks `input` about it.
std::optional<RunFileProblem> parse_run_document(RunFileInput& input, ParsedRunFile& parsed);

}  // namespace talvo::standin
