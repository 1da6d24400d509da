// `talvo import`: a run file into a new payroll database.
#include <memory>
#include <string>

#include "cli/database_commands.h"
#include "standin/db/run_file_import.h"
#include "standin/db/sqlite.h"

namespace talvo::cli {
namespace {

struct ImportOptions {
    std::string run_file;
    std::string database;
    standin::db::ImportCodes codes;
};

// The input is checked before anything is created, then the whole import runs inside
// database_status_of, which gives the exit status for bad input, an interruption or any other
// failure.
int import_run(const ImportOptions& options) {
    namespace db = standin::db;
    const db::InterruptionGuard guard{"talvo: interrupted again: " + options.database +
                                      " was not created\n"};
    // Read as JSON, a database gives a syntax error at its first byte.
    if (options.run_file != "-" && db::has_sqlite_header(options.run_file)) {
        // Returned directly, since no work has begun and DB is untouched. Standard input skips
        // this test, as "-" names no file to look into; a database piped in is left to the run
        // file reader.
        print_error(options.run_file +
                    ": a payroll database, not a run file; talvo export writes it as one");
        return kExitUsage;
    }
    // RunFileError joins BadDatabase as a usage error, so a run file that cannot be used gives 2,
    // while any other exception gives 1.
    return database_status_of<standin::RunFileError>([&] {
        const db::NewDatabaseSummary made =
            db::import_run_file(options.run_file, options.database, options.codes);
        // Only the summary uses this name: with "-" and pay.db it begins "imported standard input
        // into pay.db: ".
        const std::string source = options.run_file == "-" ? "standard input" : options.run_file;
        // The import is complete by now, so a failed write changes the exit status to kExitFailure
        // without undoing the database; the second argument makes the error message say so.
        return write_output("imported " + source + " into " + options.database + ": " +
                                std::to_string(made.loans) + " loans, " +
                                std::to_string(made.concepts) + " concepts, " +
                                std::to_string(made.balances) + " balances; period " + made.period +
                                ", payroll type " + made.payroll_type + "\n",
                            options.database + " was created")
                   ? kExitSuccess
                   : kExitFailure;
    });
}

}  // namespace

Command add_import_command(CLI::App& app) {
    // The options must outlive this function: CLI11 writes into them during parsing, and the
    // callback reads them after it.
    auto options = std::make_shared<ImportOptions>();
    CLI::App* sub = app.add_subcommand("import", "Copy a payroll run file into a new database");
    sub->add_option("--period", options->codes.period,
                    "Code of the run's period (default: default)")
        ->type_name("CODE")
        ->check(not_empty());
    sub->add_option("--payroll-type", options->codes.payroll_type,
                    "Code of the run's payroll type (default: default)")
        ->type_name("CODE")
        ->check(not_empty());
    sub->add_option("RUN.json", options->run_file, "The payroll run file; - reads standard input")
        ->required();
    sub->add_option("DB", options->database, "The database to create; it must not exist")
        ->required()
        ->check(not_empty());
    return {sub, [options] { return import_run(*options); }};
}

}  // namespace talvo::cli
