// The parallel-run commands, each in its own file:
//   talvo results DB [--run N] [--csv | --json]
//   talvo compare [--run N] [--reference-run N] [--map FILE] [--tolerance X]
//                 [--rounding X] [--accepted FILE] [--csv FILE] [--record REGISTER]
//                 [--json] [the postings CSV options: comparison_options.h] OURS REFERENCE
//   talvo cycles REGISTER [--json | --csv]
#pragma once

#include "cli/command.h"

namespace talvo::cli {

Command add_results_command(CLI::App& app);
Command add_compare_command(CLI::App& app);
Command add_cycles_command(CLI::App& app);

}  // namespace talvo::cli
