// The messages of a run file that cannot be read or used, alike from the
// reader of a whole run and from the streaming one. Each throws RunFileError.
#pragma once

#include <string>
#include <string_view>

#include "standin/run_file/run_file_values.h"

namespace talvo::standin {

// "<name>: cannot read: <reason>", the reason starting in lower case.
[[noreturn]] void cannot_read(std::string_view display_name, std::string reason);

// "<name>: <place>: <what>".
[[noreturn]] void unusable(std::string_view display_name, const RunFileProblem& problem);

// Refuses the run file at `path` when it is UTF-16 or UTF-32 text (a Windows
// shell's `>` writes UTF-16), naming its encoding: read as JSON it is only a
// syntax error at its first byte. Standard input and other files pass.
void refuse_wide_text(const std::string& path);

// The system's words for `error`, or "cannot be opened" when it gives none.
std::string reason_of(int error);

}  // namespace talvo::standin
