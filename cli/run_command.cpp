#include "cli/run_command.h"

#include <cctype>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output_file.h"
#include "standin/file_start.h"
#include "standin/output/result_spool.h"
#include "standin/output/trace_output.h"
#include "standin/run_file/run_file_reader.h"
#include "standin/run_file/run_file_values.h"
#include "standin/settle/background_writer.h"
#include "standin/settle/explain.h"
#include "standin/settle/loans_to_explain.h"
#include "standin/settle/module_loader.h"
#include "standin/settle/payroll.h"
#include "standin/settle/settlement.h"

#if TALVO_WITH_DATABASE
#include "cli/save_run.h"
#include "standin/db/database_reader.h"
#include "standin/db/saved_runs.h"
#include "standin/db/sqlite.h"
#include "standin/settle/payroll_database.h"
#endif

namespace talvo::cli {
namespace {

// Calls handed to the report's layout at a time, and the batches that may
// wait for it: it keeps up with the settlement, and what waits (and what is
// kept to be filled again) stays about a megabyte.
constexpr std::size_t kLayoutBatch = 256;
constexpr std::size_t kLayoutWaiting = 4;

struct RunOptions {
    std::string run_file;
    bool json = false;
    unsigned threads = 1;
    std::string trace_file;
    std::string module;
    std::vector<std::string> explain;  // MSP:PRESTAMO of each loan to explain
    bool strict = false;
    // A database only.
    std::string period;
    std::string payroll_type;
    bool save = false;
    std::optional<std::string> label;  // of the run --save stores
};

std::string source_name(const std::string& path) {
    return path == "-" ? std::string{standin::kStandardInputName} : path;
}

// A database, known by its content; "-" is standard input, never one.
bool is_database(const std::string& path) {
    return path != "-" && standin::has_sqlite_header(path);
}

// Whether a --trace value is more likely the run the user meant to settle.
bool looks_like_input(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    if (std::filesystem::path{path}.extension() == ".json" || is_database(path)) return true;
    const std::string bytes = standin::first_bytes(path, 64);
    const std::size_t first = bytes.find_first_not_of(" \t\r\n");
    return first != std::string::npos && bytes[first] == '{';
}

// A usage mistake in the options, or none.
std::optional<std::string> mistake(const RunOptions& options) {
    if (options.run_file.empty()) {
        if (!options.trace_file.empty() && looks_like_input(options.trace_file)) {
            return "--trace took " + options.trace_file +
                   " as its FILE, so no run file is left to settle; give the trace file "
                   "after --trace: talvo run --trace FILE " +
                   options.trace_file;
        }
        return "RUN.json is required: the payroll run file or database to settle";
    }
    if (options.threads > 1 && (options.save || !options.explain.empty())) {
        return std::string{options.save ? "--save" : "--explain"} +
               " settles on one thread; --threads goes with a report or --json";
    }
    if (options.trace_file == "-") {
        return "--trace -: the trace goes to a file, since standard output carries the "
               "report; name a file";
    }
    if (!options.trace_file.empty() && names_standard_output(options.trace_file)) {
        return "--trace " + options.trace_file +
               ": the trace goes to a file of its own, since standard output carries the "
               "report; name another file";
    }
    if (!options.trace_file.empty()) {
        const std::optional<std::string> input =
            input_named_by(options.trace_file, {options.run_file, module_to_load(options.module)});
        if (input == options.run_file) {
            return "--trace " + options.trace_file + " is the run itself (" +
                   source_name(options.run_file) + "); name another file";
        }
        if (input) {
            return "--trace " + options.trace_file + " is an input of the run (" + *input +
                   "); name another file";
        }
    }
    if (!options.explain.empty() && (options.json || options.save || !options.trace_file.empty())) {
        return "--explain writes its own text; it takes no --json, --trace or --save";
    }
    if (options.save && (options.json || !options.trace_file.empty())) {
        return "--save keeps the results in the database; it takes no --json or --trace";
    }
    if (options.label && !options.save) {
        return "--label names the run that --save stores; it goes with --save";
    }
#if TALVO_WITH_DATABASE
    if (options.label) {
        if (const std::optional<std::string> fault = standin::db::run_label_fault(*options.label)) {
            return "--label: the label " + *fault;
        }
    }
#endif
    return {};
}

// Settles the run of `options`, a run file or a database, into `sink`.
standin::SettledPayroll settle_payroll(const RunOptions& options, standin::ModuleOnDemand& module,
                                       standin::ServiceLog service_log,
                                       standin::PayrollSink& sink) {
    const standin::PayrollOptions settling{
        .module = module, .service_log = service_log, .threads = options.threads, .progress = true};
#if TALVO_WITH_DATABASE
    if (is_database(options.run_file)) {
        return standin::settle_database_run(options.run_file,
                                            {options.period, options.payroll_type}, settling, sink);
    }
#endif
    return standin::settle_run_file(options.run_file, settling, sink);
}

// Loan numbers that differ only in the case of their letters or in blanks:
// two loans to the module, though one to the eye.
bool alike_to_the_eye(std::string_view a, std::string_view b) {
    const auto letters = [](std::string_view text) {
        std::string kept;
        for (const char c : text) {
            if (c != ' ')
                kept.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        }
        return kept;
    };
    return letters(a) == letters(b);
}

// A loan --explain names that the run does not hold, quoted so that a blank
// shows, with the closest one the run holds.
std::string no_loan_message(const std::string& missing, const std::optional<std::string>& closest) {
    std::string message = "no loan " + standin::quoted_text(missing);
    if (!closest) return message;
    message += " (did you mean " + standin::quoted_text(*closest) + "?";
    if (alike_to_the_eye(missing, *closest)) {
        message += " a loan number is matched exactly, case and blanks included";
    }
    return message + ")";
}

// --explain: the run settled with the loans named kept, then each of them
// settled again with tracing on.
int explain(const RunOptions& options) {
    standin::LoansToExplain keeping{options.explain};
    standin::ModuleOnDemand module{options.module};
    const standin::SettledPayroll run =
        settle_payroll(options, module, standin::ServiceLog::Dropped, keeping);
    if (options.strict && !run.warnings.empty()) return refuse_unused(run.warnings);
    const standin::ExplainedLoans loans = keeping.explain(run.data.value(), module.procedure());
    if (loans.missing) {
        print_error(source_name(options.run_file) + ": " +
                    no_loan_message(*loans.missing, loans.closest));
        return kExitUsage;
    }
    const std::vector<standin::LoanExplanation>& explained = loans.explained;
    bool all_equal = true;
    for (std::size_t i = 0; i < explained.size(); ++i) {
        if (i > 0) std::cout << "\n\n";
        standin::write_explanation(explained[i], run.data.value(), std::cout);
        all_equal = all_equal && explained[i].postings_equal;
    }
    if (!flushed_standard_output()) {
        return kExitFailure;
    }
    print_warnings(run.warnings);
    if (!all_equal) {
        print_error("the traced settlement of a loan posted otherwise than the run: see above");
        return kExitFailure;
    }
    return kExitSuccess;
}

// The report or the result document, waiting in a spool until the run has
// been read whole and found usable. The report is laid out on a thread of its
// own while the next loans are settled, since the settling thread sets the
// pace of a run file; the result document's calls carry their service calls,
// which cost more to move to another core than to lay out where they are made.
class ShownRun final : public standin::PayrollSink {
public:
    explicit ShownRun(const RunOptions& options)
        : options_(options),
          spool_{options.json ? standin::ResultSpool::Output::Json
                              : standin::ResultSpool::Output::Report,
                 !options.trace_file.empty()} {}

    void start(const standin::RunData& /*data*/) override {
        // A trace file that cannot be written fails the run before any output.
        if (!trace_ && !options_.trace_file.empty()) trace_.emplace(options_.trace_file);
        if (options_.json) return;
        layout_.emplace(
            [this](const standin::BackgroundWriter::Batch& batch) {
                for (const standin::CallResult& call : batch) spool_.add(call);
            },
            kLayoutWaiting);
        batches_.emplace(*layout_, kLayoutBatch);
    }
    void add(standin::CallResult&& call) override {
        if (batches_) {
            batches_->add(call);
        } else {
            spool_.add(call);
        }
    }
    void finish() override {
        if (batches_) batches_->finish();
        batches_.reset();
        layout_.reset();
    }

    standin::ResultSpool& spool() noexcept { return spool_; }
    std::optional<standin::TraceOutput>& trace() noexcept { return trace_; }

private:
    const RunOptions& options_;
    standin::ResultSpool spool_;
    std::optional<standin::TraceOutput> trace_;
    std::optional<standin::BackgroundWriter> layout_;
    std::optional<standin::CallBatcher> batches_;
};

// A trace file asked for and loans settled, but none traced: the run's
// settings leave tracing off, which someone asking for a trace may not know.
void note_if_untraced(const RunOptions& options, std::size_t calls, bool traced) {
    if (options.trace_file.empty() || calls == 0 || traced) return;
    print_error(
        "note: no loan was traced, since the run's settings leave tracing off "
        "(MSP:DEBUGTALVO, Msp:DEBUG, MSP:Debug); --explain LOAN traces one loan "
        "whatever they say");
}

// The report or the result document of the run. Everything that can fail,
// the trace file included, happens before the first byte goes to standard
// output.
int show(const RunOptions& options) {
    ShownRun shown{options};
    standin::ModuleOnDemand module{options.module};
    // Only the result document shows the service calls.
    const standin::SettledPayroll run = settle_payroll(
        options, module, options.json ? standin::ServiceLog::Kept : standin::ServiceLog::Dropped,
        shown);
    if (options.strict && !run.warnings.empty()) return refuse_unused(run.warnings);
    std::optional<standin::TraceOutput>& trace = shown.trace();
    // Staged first, so that a trace file that cannot be written fails the
    // run before any output; kept only once the output has been written.
    if (trace) trace->stage(shown.spool().trace_text());
    const standin::ReportContext context{source_name(options.run_file),
                                         run.data ? &*run.data : nullptr, run.period,
                                         run.payroll_type};
    shown.spool().write(std::cout, &context);
    if (!flushed_standard_output()) {
        return kExitFailure;  // the trace file is restored as `trace` goes
    }
    if (trace) trace->commit();
    print_warnings(run.warnings);
    note_if_untraced(options, shown.spool().calls(), shown.spool().traced());
    return kExitSuccess;
}

int settle_run_file(const RunOptions& options) {
    return exit_status_of<standin::RunFileError>(
        [&] { return options.explain.empty() ? show(options) : explain(options); });
}

#if TALVO_WITH_DATABASE  // the payroll database (SQLite), left out of the Windows build

namespace db = standin::db;

db::RunChoice choice_of(const RunOptions& options) {
    return {options.period, options.payroll_type};
}

int settle_database(const RunOptions& options) {
    if (options.save) {
        return save_database_run(
            {options.run_file, choice_of(options), options.module, options.label, options.strict});
    }
    return exit_status_of<db::BadDatabase>(
        [&] { return options.explain.empty() ? show(options) : explain(options); });
}
#endif  // TALVO_WITH_DATABASE

int run(const RunOptions& options) {
    if (const std::optional<std::string> wrong = mistake(options)) {
        print_error(*wrong);
        return kExitUsage;
    }
    // A database is known by its content, whatever its name.
    if (is_database(options.run_file)) {
#if TALVO_WITH_DATABASE
        return settle_database(options);
#else
        print_error(options.run_file +
                    ": a payroll database; this build of talvo reads run files only");
        return kExitUsage;
#endif
    }
    if (options.save || !options.period.empty() || !options.payroll_type.empty()) {
        print_error(options.run_file +
                    ": not a database; --save, --period and --payroll-type need one");
        return kExitUsage;
    }
    return settle_run_file(options);
}

}  // namespace

void print_warnings(const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) print_error("warning: " + warning);
}

int refuse_unused(const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) print_error(warning);
    print_error("--strict: " + std::to_string(warnings.size()) +
                (warnings.size() == 1 ? " input" : " inputs") +
                " never asked for; nothing written");
    return kExitUsage;
}

Command add_run_command(CLI::App& app) {
    auto options = std::make_shared<RunOptions>();
    CLI::App* sub = app.add_subcommand(
        "run", TALVO_WITH_DATABASE ? "Settle a payroll run file or database, one call per loan"
                                   : "Settle a payroll run file, one call per loan");
    sub->add_flag("--json", options->json, "Write the result document (JSON) instead of a report");
    sub->add_option("--threads", options->threads,
                    "Settle on N threads (default 1), each calling the module with its own "
                    "records and trace file, to show that the module is safe on many threads. "
                    "One call at a time may post, so the threads take turns: the run is no "
                    "faster than on one thread, and its output is the same for every N (more "
                    "than 256 threads only wait)")
        ->type_name("N")
        ->check(thread_count_option());
    sub->add_option("--trace", options->trace_file,
                    "Also append every trace line to FILE (not the run itself, not - or the file "
                    "standard output goes to)")
        ->type_name("FILE")
        ->check(not_empty());
    sub->add_option("--explain", options->explain,
                    "Explain the loan with this MSP:PRESTAMO instead of the report: its records, "
                    "service calls, trace lines (tracing on) and postings; may be repeated")
        ->type_name("LOAN")
        ->allow_extra_args(false)
        ->check(not_empty());
    sub->add_flag("--strict", options->strict,
                  "Fail (exit 2, nothing written) when an input was never asked for");
    sub->add_option("--module", options->module,
                    "The module to load (default: the one beside this program)")
        ->type_name("PATH")
        ->check(not_empty());
#if TALVO_WITH_DATABASE
    sub->add_option("--period", options->period,
                    "The period to settle (a database with more than one)")
        ->type_name("CODE")
        ->check(not_empty());
    sub->add_option("--payroll-type", options->payroll_type,
                    "The payroll type to settle (a database with more than one)")
        ->type_name("CODE")
        ->check(not_empty());
    sub->add_flag("--save", options->save,
                  "Store the results in the database as a new run (one transaction)");
    sub->add_option_function<std::string>(
           "--label", [options](const std::string& text) { options->label = text; },
           "Label the run --save stores, as `talvo runs` shows it: one line of UTF-8, at "
           "most " +
               std::to_string(standin::db::kRunLabelMax) + " bytes")
        ->type_name("TEXT");
    sub->add_option("RUN.json", options->run_file,
                    "The payroll run file or database (required); - reads a run file from "
                    "standard input");
#else
    sub->add_option("RUN.json", options->run_file,
                    "The payroll run file (required); - reads it from standard input");
#endif
    return {sub, [options] { return run(*options); }};
}

}  // namespace talvo::cli
