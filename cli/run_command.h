// `talvo run [--json] [--trace FILE] [--module PATH]
//            [--period CODE] [--payroll-type CODE] [--save] RUN`:
// settles a payroll run file, or a payroll database (known by its SQLite
// header), by calling the module once per loan.
#pragma once

#include "cli/command.h"

namespace talvo::cli {

Command add_run_command(CLI::App& app);

}  // namespace talvo::cli
