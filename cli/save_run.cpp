#include "cli/save_run.h"

#include <string>

#include "cli/database_commands.h"
#include "standin/db/saved_run.h"
#include "standin/db/schema.h"
#include "standin/output/utf8_text.h"
#include "standin/settle/module_loader.h"

namespace talvo::cli {
namespace {

namespace db = standin::db;

std::string line_text(std::string_view bytes) {
    std::string text;
    standin::append_line_text(text, bytes);
    return text;
}

int save(const SaveOptions& options) {
    standin::ModuleOnDemand loaded{options.module};
    const standin::Module& module = loaded.module();
    const auto connection =
        db::open_payroll_database(options.database, db::Connection::Mode::ReadWrite);
    db::check_interruption("nothing saved");
    const db::SavedRun saved =
        db::save_run(*connection, options.choice,
                     {module.procedure(), module.path(), TALVO_VERSION, options.label});
    const std::string id = std::to_string(saved.run_id);
    const std::string codes =
        "period " + line_text(saved.period) + ", payroll type " + line_text(saved.payroll_type);
    if (saved.earlier) {
        print_error("warning: run " + std::to_string(saved.earlier->run_id) + " (settled " +
                    line_text(saved.earlier->settled_at) + ") holds " + codes + " already; run " +
                    id + " is a second one");
    }
    if (const int signal = db::interruption_signal(); signal != 0) {
        print_error("interrupted once the commit had begun: run " + id + " was saved");
    }
    return write_output("run " + id + " saved in " + options.database + ": " +
                            std::to_string(saved.loans) + " loans, " +
                            std::to_string(saved.postings) + " postings; " + codes + "\n",
                        "run " + id + " was saved in " + options.database)
               ? kExitSuccess
               : kExitFailure;
}

}  // namespace

int save_database_run(const SaveOptions& options) {
    const db::InterruptionGuard guard{"talvo: interrupted again: nothing saved\n"};
    return database_status_of([&] { return save(options); });
}

}  // namespace talvo::cli
