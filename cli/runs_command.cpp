// `talvo runs`: the runs saved in a payroll database, or one deleted.
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/database_commands.h"
#include "standin/db/saved_runs.h"
#include "standin/db/schema.h"
#include "standin/output/json_writer.h"
#include "standin/output/text_table.h"
#include "standin/output/utf8_text.h"

namespace talvo::cli {
namespace {

namespace db = standin::db;

// `delete_run` alone picks the mode: its default of 0, left in place when `--delete` is not given,
// means list; another value is the id of the run to delete.
struct RunsOptions {
    std::string database;
    bool json = false;
    std::int64_t delete_run = 0;  // 0: list
};

// Goes through the JSON number writer because `std::to_string` would print a double with a fixed
// six decimals.
std::string number_text(double value) {
    std::string text;
    standin::append_json_number(text, value);
    return text;
}

// Stored text goes through here before it enters a table cell or a summary line; the JSON output
// hands the same fields to its writer unchanged.
std::string line_text(std::string_view bytes) {
    std::string text;
    standin::append_line_text(text, bytes);
    return text;
}

// One line per run under a line of titles, each column as wide as its
// widest cell; numbers to the right.
std::string runs_table(const std::vector<db::SavedRunSummary>& runs) {
    using standin::Align;
    // Only position links a cell to its title: a column added or moved here needs the same change
    // in the `add` call below.
    standin::Table table{{{"Run", Align::Right},
                          {"Settled at (UTC)", Align::Left},
                          {"Period", Align::Left},
                          {"Payroll type", Align::Left},
                          {"Module hash", Align::Left},
                          {"Threads", Align::Right},
                          {"Loans", Align::Right},
                          {"Postings", Align::Right},
                          {"Total amount", Align::Right},
                          {"Label", Align::Left}},
                         {},
                         /*ruled=*/false};
    for (const db::SavedRunSummary& run : runs) {
        // A run without a label still gets its last cell, so that each row has ten cells for the
        // ten titles.
        table.add({std::to_string(run.run_id), line_text(run.settled_at), line_text(run.period),
                   line_text(run.payroll_type), line_text(run.module_hash),
                   std::to_string(run.threads), std::to_string(run.loans),
                   std::to_string(run.postings), number_text(run.total),
                   line_text(run.label.value_or(""))});
    }
    std::ostringstream text;
    table.write(text);
    // Calling `str()` on the moved stream lets it hand over its buffer instead of copying it.
    return std::move(text).str();
}

// The writer appends to `text` as the calls come, so each begin needs its end and each key exactly
// one value after it. With no runs the loop is skipped and the result is an empty array.
std::string runs_json(const std::vector<db::SavedRunSummary>& runs) {
    std::string text;
    standin::JsonWriter json{text};
    json.begin_array();
    for (const db::SavedRunSummary& run : runs) {
        json.begin_object(standin::JsonWriter::Layout::Inline);
        json.key("run_id");
        json.integer(run.run_id);
        json.key("settled_at");
        json.string(run.settled_at);
        json.key("period");
        json.string(run.period);
        json.key("payroll_type");
        json.string(run.payroll_type);
        json.key("module_hash");
        json.string(run.module_hash);
        json.key("threads");
        json.integer(run.threads);
        json.key("loans");
        json.integer(run.loans);
        json.key("postings");
        json.integer(run.postings);
        json.key("total");
        json.number(run.total);
        json.key("label");
        // The key is written even without a label, with null as its value, so a reader can tell a
        // missing label from an empty one.
        if (run.label) {
            json.string(*run.label);
        } else {
            json.null();
        }
        json.end_object();
    }
    json.end_array();
    return text + '\n';
}

int list_runs(const RunsOptions& options) {
    const auto connection =
        db::open_payroll_database(options.database, db::Connection::Mode::ReadOnly);
    // Kept in a named variable so that the read transaction lasts until the function returns. It
    // is declared after the connection it uses and is therefore destroyed before it.
    const db::ReadTransaction snapshot{*connection};
    const std::vector<db::SavedRunSummary> runs = db::list_runs(*connection);
    // Tested before the empty case, so that a program reading `--json` output gets an array even
    // when no run is saved, not the sentence below.
    if (options.json) return write_output(runs_json(runs)) ? kExitSuccess : kExitFailure;
    if (runs.empty()) {
        return write_output("no runs saved in " + options.database + "\n") ? kExitSuccess
                                                                           : kExitFailure;
    }
    return write_output(runs_table(runs)) ? kExitSuccess : kExitFailure;
}

// Deletes one run and reports it from the summary that `db::delete_run` hands back, since the run
// can no longer be looked up afterwards.
int delete_run(const RunsOptions& options) {
    const auto connection =
        db::open_payroll_database(options.database, db::Connection::Mode::ReadWrite);
    // Stands between opening and deleting, so that a signal which came while the database was
    // being opened is noticed before anything changes.
    db::check_interruption("nothing deleted");
    const db::SavedRunSummary run = db::delete_run(*connection, options.delete_run);
    const std::string id = std::to_string(run.run_id);
    // A signal seen here came too late to stop the deletion. It is only reported; the exit status
    // still depends on the output alone.
    if (db::interruption_signal() != 0) {
        print_error("interrupted once the commit had begun: run " + id + " was deleted");
    }
    // The second argument states what holds even if the summary cannot be written. A failure
    // status from here therefore does not mean that the run is still there.
    return write_output("deleted run " + id + " from " + options.database + ": " +
                            std::to_string(run.loans) + " loans, " + std::to_string(run.postings) +
                            " postings; period " + line_text(run.period) + ", payroll type " +
                            line_text(run.payroll_type) + "\n",
                        "run " + id + " was deleted")
               ? kExitSuccess
               : kExitFailure;
}

// Refuses `--delete` with `--json` before a database is opened, then lists or deletes. Only the
// deletion gets an interruption guard, whose message would make no sense for a listing.
int runs(const RunsOptions& options) {
    if (options.delete_run != 0 && options.json) {
        print_error("--delete writes one summary line; it takes no --json");
        return kExitUsage;
    }
    if (options.delete_run == 0) return database_status_of([&] { return list_runs(options); });
    // Must be constructed before the work starts and outlive it, so it is a local of this function
    // and not of `delete_run`.
    const db::InterruptionGuard guard{"talvo: interrupted again: nothing deleted\n"};
    return database_status_of([&] { return delete_run(options); });
}

}  // namespace

// CLI11 keeps references to the option fields and fills them during parsing, after this function
// has returned. The options are therefore shared, and the copy held by the returned lambda keeps
// them alive until the command has run.
Command add_runs_command(CLI::App& app) {
    auto options = std::make_shared<RunsOptions>();
    CLI::App* sub =
        app.add_subcommand("runs", "List the runs saved in a payroll database, or delete one");
    sub->add_flag("--json", options->json, "Write the list as JSON, one object per run");
    // A 0 must not get through here: `runs` would take it for no deletion asked for and list
    // instead.
    sub->add_option("--delete", options->delete_run,
                    "Delete run N with all its postings, trace lines and loan results")
        ->type_name("N")
        ->check(at_least_one());
    sub->add_option("DB", options->database, "The payroll database")
        ->required()
        ->check(not_empty());
    return {sub, [options] { return runs(*options); }};
}

}  // namespace talvo::cli
