#include "cli/run_command.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "standin/db/database_reader.h"
#include "standin/db/saved_run.h"
#include "standin/db/schema.h"
#include "standin/db/sqlite.h"
#include "standin/output/report.h"
#include "standin/output/result_json.h"
#include "standin/output/result_spool.h"
#include "standin/output/trace_output.h"
#include "standin/run_file/run_file_reader.h"
#include "standin/run_file/run_file_stream.h"
#include "standin/settle/module_loader.h"
#include "standin/settle/settlement.h"

namespace talvo::cli {
namespace {

struct RunOptions {
    std::string run_file;
    bool json = false;
    unsigned threads = 1;
    std::string trace_file;
    std::string module;
    // A database only.
    standin::db::RunChoice choice;
    bool save = false;
};

standin::Module load_module(const RunOptions& options) {
    return standin::Module{options.module.empty() ? standin::Module::default_path()
                                                  : options.module};
}

unsigned thread_count(const RunOptions& options, std::int64_t loans) {
    const auto most = static_cast<std::uint64_t>(std::max<std::int64_t>(loans, 1));
    return static_cast<unsigned>(std::min<std::uint64_t>(options.threads, most));
}

// Writes what `spool` kept of a settled run: the trace file first, so that
// everything that can fail happens before the first byte goes to standard
// output (but for a result document that went out as it was made).
int show(const RunOptions& options, standin::ResultSpool& spool) {
    if (!options.trace_file.empty()) {
        standin::TraceOutput trace{options.trace_file};
        trace.append(spool.trace_text());
    }
    spool.write(std::cout);
    std::cout.flush();
    if (!std::cout) {
        print_error("cannot write standard output");
        return kExitFailure;
    }
    return kExitSuccess;
}

// `direct`: the result document goes there as it is made.
standin::ResultSpool spool_for(const RunOptions& options, std::ostream* direct = nullptr) {
    return standin::ResultSpool{
        options.json ? standin::ResultSpool::Output::Json : standin::ResultSpool::Output::Report,
        !options.trace_file.empty(), direct};
}

// Settles `loans` into `spool`; only the result document shows the service calls.
void settle_into(const RunOptions& options, const standin::Module& module,
                 const standin::RunData& data, standin::LoanSource& loans, unsigned threads,
                 standin::ResultSpool& spool) {
    standin::settle_each(
        data, loans, module.procedure(), threads,
        [&](standin::CallResult&& call) { spool.add(call); },
        options.json ? standin::ServiceLog::Kept : standin::ServiceLog::Dropped);
}

// Settles a run that has been read and shows it.
int settle_and_show(const RunOptions& options, const standin::RunData& data,
                    standin::LoanSource& source, std::int64_t loans) {
    const standin::Module module = load_module(options);
    standin::ResultSpool spool = spool_for(options);
    settle_into(options, module, data, source, thread_count(options, loans), spool);
    return show(options, spool);
}

// The report's run file is settled as it is read and shown once it has been
// read whole. The result document's is read whole first and settled in a
// second reading, the document going out as it is made: it is large, and
// kept whole it would be a temporary file as large. The module is loaded
// when the first loan is, so that a file that cannot be used is the one error told.
int settle_run_file(const RunOptions& options) {
    return exit_status_of<standin::RunFileError>([&] {
        std::optional<standin::Module> module;
        standin::ResultSpool spool = spool_for(options, options.json ? &std::cout : nullptr);
        standin::read_and_settle(
            options.run_file,
            [&](const standin::RunData& data, standin::LoanSource& loans, bool again) {
                if (again) spool.reset();
                if (!module) module.emplace(load_module(options));
                settle_into(options, *module, data, loans, options.threads, spool);
            },
            /*check_first=*/options.json);
        return show(options, spool);
    });
}

#if TALVO_WITH_DATABASE  // the payroll database (SQLite), left out of the Windows build
// --save: the results go into the database as they come, in one
// transaction; only a summary is shown.
int settle_and_save(const RunOptions& options, standin::db::Connection& connection) {
    namespace db = standin::db;
    const standin::Module module = load_module(options);
    const db::SavedRun saved =
        db::save_run(connection, options.choice,
                     {module.procedure(), module.path(), TALVO_VERSION, options.threads});
    std::cout << "run " << saved.run_id << " saved in " << connection.path() << ": " << saved.loans
              << " loans, " << saved.postings << " postings\n";
    return kExitSuccess;
}

int settle_database(const RunOptions& options) {
    namespace db = standin::db;
    if (options.save && (options.json || !options.trace_file.empty())) {
        print_error("--save keeps the results in the database; it takes no --json or --trace");
        return kExitUsage;
    }
    return exit_status_of<db::BadDatabase>([&] {
        const auto connection = db::open_payroll_database(
            options.run_file,
            options.save ? db::Connection::Mode::ReadWrite : db::Connection::Mode::ReadOnly);
        if (options.save) return settle_and_save(options, *connection);
        const db::ReadTransaction snapshot{*connection};
        const db::DatabaseRun run = db::read_database_run(*connection, options.choice);
        db::DatabaseLoanSource source{*connection, run.data};
        return settle_and_show(options, run.data, source, run.loan_count);
    });
}
#endif  // TALVO_WITH_DATABASE

int run(const RunOptions& options) {
#if TALVO_WITH_DATABASE
    // A database is known by its content, whatever its name; only a regular
    // file can be one, and looking into a pipe would eat the run file's start.
    std::error_code status_error;
    if (options.run_file != "-" &&
        std::filesystem::is_regular_file(options.run_file, status_error) &&
        standin::db::has_sqlite_header(options.run_file)) {
        return settle_database(options);
    }
#endif
    if (options.save || !options.choice.period.empty() || !options.choice.payroll_type.empty()) {
        print_error(options.run_file +
                    ": not a database; --save, --period and --payroll-type need one");
        return kExitUsage;
    }
    return settle_run_file(options);
}

}  // namespace

Command add_run_command(CLI::App& app) {
    auto options = std::make_shared<RunOptions>();
    CLI::App* sub =
        app.add_subcommand("run", "Settle a payroll run file or database, one call per loan");
    sub->add_flag("--json", options->json, "Write the result document (JSON) instead of a report");
    sub->add_option("--threads", options->threads,
                    "Settle on N threads at once (default 1), to check that the module is safe "
                    "on many threads; the output is the same for every N, and the run is no "
                    "faster, since one call at a time may post")
        ->type_name("N")
        ->check(at_least_one());
    sub->add_option("--trace", options->trace_file, "Also append every trace line to FILE")
        ->type_name("FILE")
        ->check(not_empty());
    sub->add_option("--module", options->module,
                    "The module to load (default: the one beside this program)")
        ->type_name("PATH")
        ->check(not_empty());
    sub->add_option("--period", options->choice.period,
                    "The period to settle (a database with more than one)")
        ->type_name("CODE")
        ->check(not_empty());
    sub->add_option("--payroll-type", options->choice.payroll_type,
                    "The payroll type to settle (a database with more than one)")
        ->type_name("CODE")
        ->check(not_empty());
    sub->add_flag("--save", options->save,
                  "Store the results in the database as a new run (one transaction)");
    sub->add_option("RUN.json", options->run_file,
                    "The payroll run file or database; - reads a run file from standard input")
        ->required();
    return {sub, [options] { return run(*options); }};
}

}  // namespace talvo::cli
