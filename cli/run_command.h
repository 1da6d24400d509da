// `talvo run [--json] [--trace FILE] [--module PATH]
//            [--period CODE] [--payroll-type CODE] [--save] RUN`:
// settles a payroll run file, or a payroll database (known by its SQLite
// header), by calling the module once per loan.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace talvo::cli {

Command add_run_command(CLI::App& app);

// The inputs a run's module never asked for, each as a warning.
void print_warnings(const std::vector<std::string>& warnings);
// --strict: a run with inputs never asked for is not shown at all; gives
// kExitUsage.
int refuse_unused(const std::vector<std::string>& warnings);

}  // namespace talvo::cli
