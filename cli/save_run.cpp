/*
 * Settles a payroll database, stores the results in it as a new run and reports what was stored.
 * `save_database_run` sets up the interruption guard and passes `save` to `database_status_of` for
 * the exit status. `save` keeps a fixed order: load the module, open the database for writing,
 * look for a signal, settle and store, then print.
 */
#include "cli/save_run.h"

#include <string>

#include "cli/database_commands.h"
#include "cli/run_command.h"
#include "standin/db/interruption.h"
#include "standin/db/schema.h"
#include "standin/output/utf8_text.h"
#include "standin/settle/module_loader.h"
#include "standin/settle/saved_run.h"

namespace talvo::cli {
namespace {

namespace db = standin::db;

std::string line_text(std::string_view bytes) {
    std::string text;
    standin::append_line_text(text, bytes);
    return text;
}

int save(const SaveOptions& options) {
    // Loaded first: a module that cannot be loaded is told before the database is opened.
    standin::ModuleOnDemand module{options.module};
    module.module();
    const auto connection =
        db::open_payroll_database(options.database, db::Connection::Mode::ReadWrite);
    db::check_interruption("nothing saved");
    const standin::SavedRun saved =
        standin::save_run(*connection, options.choice, {.module = module, .progress = true},
                          {TALVO_VERSION, options.label, options.strict});
    // Leaves before `run_id` is read, since a refused run was not stored.
    if (!saved.saved) return refuse_unused(saved.warnings);
    const std::string id = std::to_string(saved.run_id);
    const std::string codes =
        "period " + line_text(saved.period) + ", payroll type " + line_text(saved.payroll_type);
    // If run 3 holds the same period and payroll type and this one became run 4, the warning
    // suggests deleting 4, the new one, and leaves 3 alone.
    if (saved.earlier) {
        print_error("warning: run " + std::to_string(saved.earlier->run_id) + " (settled " +
                    line_text(saved.earlier->settled_at) + ") holds " + codes + " already; run " +
                    id + " is a second one (talvo runs --delete " + id + " removes it)");
    }
    if (const int signal = db::interruption_signal(); signal != 0) {
        print_error("interrupted once the commit had begun: run " + id + " was saved");
    }
    if (!write_output("run " + id + " saved in " + options.database + ": " +
                          std::to_string(saved.loans) + " loans, " +
                          std::to_string(saved.postings) + " postings; " + codes + "\n",
                      "run " + id + " was saved in " + options.database)) {
        return kExitFailure;
    }
    // Reached only once the summary is written; after a failed write the inputs never asked for go
    // unlisted.
    print_warnings(saved.warnings);
    return kExitSuccess;
}

}  // namespace

int save_database_run(const SaveOptions& options) {
    const db::InterruptionGuard guard{"talvo: interrupted again: nothing saved\n"};
    return database_status_of([&] { return save(options); });
}

}  // namespace talvo::cli
