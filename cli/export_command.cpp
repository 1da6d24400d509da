// `talvo export`: a payroll database as a run file on standard output.
#include <iostream>
#include <memory>
#include <string>

#include "cli/database_commands.h"
#include "standin/db/run_file_export.h"
#include "standin/db/schema.h"

namespace talvo::cli {
namespace {

struct ExportOptions {
    std::string database;
    standin::db::RunChoice choice;
};

int export_run(const ExportOptions& options) {
    namespace db = standin::db;
    const int status = exit_status_of<db::BadDatabase>([&] {
        const auto connection =
            db::open_payroll_database(options.database, db::Connection::Mode::ReadOnly);
        const db::ReadTransaction snapshot{*connection};
        db::export_run_file(*connection, options.choice, std::cout);
        return kExitSuccess;
    });
    if (status != kExitSuccess) return status;
    if (!flushed_standard_output()) {
        return kExitFailure;
    }
    return kExitSuccess;
}

}  // namespace

Command add_export_command(CLI::App& app) {
    auto options = std::make_shared<ExportOptions>();
    CLI::App* sub = app.add_subcommand("export", "Write a payroll database as a run file");
    sub->add_option("--period", options->choice.period,
                    "The period to write (a database with more than one)")
        ->type_name("CODE")
        ->check(not_empty());
    sub->add_option("--payroll-type", options->choice.payroll_type,
                    "The payroll type to write (a database with more than one)")
        ->type_name("CODE")
        ->check(not_empty());
    sub->add_option("DB", options->database, "The payroll database")
        ->required()
        ->check(not_empty());
    return {sub, [options] { return export_run(*options); }};
}

}  // namespace talvo::cli
