// What a run file refers to across its parts, settled once the whole document
// has been read, since its keys may come in any order: each loan's concept,
// and the balances of each loan number.
#pragma once

#include <optional>

#include "standin/run_file/run_file_document.h"
#include "standin/run_file/run_file_values.h"

namespace talvo::standin {

// Checks that no two concepts share a CMP:CONCEPTO and no balance pair is
// given twice, then sets each loan's concept index and balances. The first
// problem in file order of each check is reported: concepts, then balances,
// then loans.
std::optional<RunFileProblem> link_run_file(ParsedRunFile& parsed);

}  // namespace talvo::standin
