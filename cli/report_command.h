// `talvo report --html OUT.html SOURCE [--run N] [--compare REFERENCE ...]`:
// writes the review page of a run, or of a run compared with a reference;
// `talvo report --html OUT.html REGISTER`: the trend page of a cycle register.
#pragma once

#include "cli/command.h"

namespace talvo::cli {

Command add_report_command(CLI::App& app);

}  // namespace talvo::cli
