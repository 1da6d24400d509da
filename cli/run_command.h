// `talvo run [--json] [--threads N] [--trace FILE] [--module PATH]
//            [--period CODE] [--payroll-type CODE] [--save] RUN`:
// settles a payroll run file, or a payroll database (known by its SQLite
// header), by calling the module once per loan.
#pragma once

#include "cli/command.h"

namespace talvo::cli {

Command add_run_command(CLI::App& app);

// Option checks the subcommands share.
const CLI::Validator& at_least_one();
const CLI::Validator& not_empty();

}  // namespace talvo::cli
