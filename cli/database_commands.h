// The payroll database's subcommands, each in its own file:
//   talvo import [--period CODE] [--payroll-type CODE] RUN.json DB
//   talvo export [--period CODE] [--payroll-type CODE] DB
//   talvo generate --loans N [--seed S] DB
#pragma once

#include "cli/command.h"

namespace talvo::cli {

Command add_import_command(CLI::App& app);
Command add_export_command(CLI::App& app);
Command add_generate_command(CLI::App& app);

}  // namespace talvo::cli
