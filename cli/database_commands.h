// The payroll database's subcommands, each in its own file:
//   talvo import [--period CODE] [--payroll-type CODE] RUN.json DB
//   talvo import --csv DIR [--columns FILE] [--date-format F] [--decimal M] [--thousands M] DB
//   talvo export [--period CODE] [--payroll-type CODE] DB
//   talvo export --csv DIR [--date-format F] DB
//   talvo generate --loans N [--seed S] DB
//   talvo runs [--json] [--delete N] DB
// and what they share: every command that writes a database ends with one
// summary line on standard output, checked as written; SIGINT and SIGTERM
// stop it with nothing left behind (exit 130 and 143).
#pragma once

#include <iostream>
#include <string>

#include "cli/command.h"
#include "standin/db/interruption.h"
#include "standin/db/sqlite.h"

namespace talvo::cli {

Command add_import_command(CLI::App& app);
Command add_export_command(CLI::App& app);
Command add_generate_command(CLI::App& app);
Command add_runs_command(CLI::App& app);

// Writes `text` (its lines) to standard output and flushes it; false, with a
// message, when it could not be written. `done` says what was done all the
// same ("pay.db was created"), for a summary of work that stays done.
bool write_output(const std::string& text, const std::string& done = {});

// --date-format, with --csv: how the tables' dates are written.
void add_date_format_option(CLI::App& sub, std::string& date_format);

// Runs `work` as exit_status_of does, with BadDatabase and `UsageErrors` as
// usage errors, and with Interrupted as its signal's status after its one
// message.
template <typename... UsageErrors, typename Work>
int database_status_of(Work&& work) {
    try {
        return exit_status_of<standin::db::BadDatabase, UsageErrors...>([&] {
            try {
                return work();
            } catch (const standin::db::Interrupted& stopped) {
                print_error(stopped.what());
                return standin::db::interrupted_status(stopped.signal);
            }
        });
    } catch (...) {
        print_error("unexpected failure");
        return kExitFailure;
    }
}

}  // namespace talvo::cli
