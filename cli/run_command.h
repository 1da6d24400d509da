// `talvo run [--json] [--threads N] [--trace FILE] [--module PATH] RUN.json`:
// settles a payroll run file by calling the module once per loan.
#pragma once

#include "cli/command.h"

namespace talvo::cli {

Command add_run_command(CLI::App& app);

}  // namespace talvo::cli
