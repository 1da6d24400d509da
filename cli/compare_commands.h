// The parallel-run commands, each in its own file:
//   talvo results DB [--run N] [--csv | --json]
//   talvo compare [--run N] [--reference-run N] [--map FILE] [--tolerance X]
//                 [--rounding X] [--accepted FILE] [--csv FILE] [--json] OURS REFERENCE
#pragma once

#include <cstdint>
#include <string>

#include "cli/command.h"

namespace talvo::cli {

Command add_results_command(CLI::App& app);
Command add_compare_command(CLI::App& app);

// --reference-run N and --map FILE, which `talvo compare` and `talvo report
// --compare` take alike.
void add_reference_options(CLI::App& sub, std::int64_t& reference_run, std::string& map_file);

}  // namespace talvo::cli
