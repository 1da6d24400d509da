#include "cli/run_command.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output_file.h"
#include "cli/progress.h"
#include "standin/file_start.h"
#include "standin/output/report.h"
#include "standin/output/result_json.h"
#include "standin/output/result_spool.h"
#include "standin/output/trace_output.h"
#include "standin/run_file/run_file_reader.h"
#include "standin/run_file/run_file_stream.h"
#include "standin/settle/background_writer.h"
#include "standin/settle/closest_name.h"
#include "standin/settle/explain.h"
#include "standin/settle/module_loader.h"
#include "standin/settle/service_answers.h"
#include "standin/settle/settlement.h"
#include "standin/settle/unused_inputs.h"
#include "standin/utf16_text.h"

#if TALVO_WITH_DATABASE
#include "cli/save_run.h"
#include "standin/db/database_reader.h"
#include "standin/db/saved_run.h"
#include "standin/db/saved_runs.h"
#include "standin/db/schema.h"
#include "standin/db/sqlite.h"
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

// A run read from its source, ready to settle.
struct RunInput {
    const standin::RunData& data;
    standin::LoanSource& loans;
    std::int64_t loan_count;
    standin::EachBalance balances;  // every balance, for the warnings
    standin::ReportContext context;
    std::optional<std::size_t> balance_count = {};  // how many `balances` holds, when known
};

std::string source_name(const std::string& path) {
    return path == "-" ? std::string{standin::kStandardInputName} : path;
}

// A database, known by its content; "-" is standard input, never one.
bool is_database(const std::string& path) {
    return path != "-" && standin::has_sqlite_header(path);
}

std::string_view wide_encoding(const std::string& path) {
    return standin::wide_text_encoding(standin::first_bytes(path, 4));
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

void print_warnings(const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) print_error("warning: " + warning);
}

// --strict: a run with inputs never asked for is not shown at all.
int refuse_unused(const std::vector<std::string>& warnings) {
    for (const std::string& warning : warnings) print_error(warning);
    print_error("--strict: " + std::to_string(warnings.size()) +
                " inputs never asked for; nothing written");
    return kExitUsage;
}

// Every loan number of a run in the order read, packed in one text, each
// ended by a NUL (which no field text holds): all a suggestion for a loan
// asked for that is missing needs, in about 10 bytes a loan.
class LoanNumbers {
public:
    void add(std::string_view number) {
        text_.append(number);
        text_.push_back('\0');
    }
    std::optional<std::string> closest_to(std::string_view name) const {
        standin::ClosestName closest{name};
        const std::string_view all{text_};
        for (std::size_t begin = 0; begin < all.size();) {
            const std::size_t end = all.find('\0', begin);
            closest.consider(all.substr(begin, end - begin));
            begin = end + 1;
        }
        return closest.result();
    }

private:
    std::string text_;
};

// Passes every loan on, keeping a copy of each one to explain and the loan
// numbers of all, for a suggestion when a loan asked for is missing.
class LoansToExplain final : public standin::LoanSource {
public:
    LoansToExplain(standin::LoanSource& loans, const std::vector<std::string>& wanted)
        : loans_(loans), wanted_(wanted.begin(), wanted.end()) {}

    bool next(standin::Loan& loan) override {
        if (!loans_.next(loan)) return false;
        const std::string_view number = records::get(loan.record, records::MSP_PRESTAMO);
        if (wanted_.contains(number)) kept_.push_back(loan);
        numbers_.add(number);
        return true;
    }

    std::vector<standin::Loan>& kept() { return kept_; }
    LoanNumbers& numbers() { return numbers_; }
    bool wanted(std::size_t index) const {
        return std::any_of(kept_.begin(), kept_.end(),
                           [&](const standin::Loan& loan) { return loan.index == index; });
    }

private:
    standin::LoanSource& loans_;
    const std::set<std::string, std::less<>> wanted_;
    std::vector<standin::Loan> kept_;
    LoanNumbers numbers_;
};

// Settles the run, every call kept, recording which inputs were asked for.
standin::RunResult settle_recorded(const RunInput& input, talvo_procedure procedure,
                                   standin::LoanSource& loans, standin::AskedInputs& asked,
                                   bool keep_services, const std::function<bool(std::size_t)>& keep,
                                   unsigned threads = 1) {
    standin::RunResult result;
    const standin::AskedInputsRecording recording{asked};
    Progress progress{"loans", input.loan_count};
    standin::settle_each(
        input.data, loans, procedure,
        [&](standin::CallResult&& call) {
            progress.step();
            if (!keep(call.index)) return;
            result.queue.insert(result.queue.end(), call.postings.begin(), call.postings.end());
            result.calls.push_back(std::move(call));
        },
        keep_services ? standin::ServiceLog::Kept : standin::ServiceLog::Dropped, threads);
    return result;
}

// What --explain keeps of the run's settlement: the loans named and their
// calls, every loan number, and the inputs never asked for.
struct ExplainSettlement {
    std::vector<standin::Loan> loans;
    std::vector<standin::CallResult> calls;
    LoanNumbers numbers;
    std::vector<std::string> warnings;
};

ExplainSettlement settle_to_explain(const RunOptions& options, const RunInput& input,
                                    talvo_procedure procedure) {
    standin::AskedInputs asked;
    LoansToExplain loans{input.loans, options.explain};
    standin::RunResult run =
        settle_recorded(input, procedure, loans, asked, false,
                        [&](std::size_t index) { return loans.wanted(index); });
    ExplainSettlement settled;
    settled.warnings =
        standin::unused_input_warnings(input.data, input.balances, asked, input.balance_count);
    settled.loans = std::move(loans.kept());
    settled.calls = std::move(run.calls);
    settled.numbers = std::move(loans.numbers());
    return settled;
}

// --explain, after the run: each loan named, settled again with tracing on.
int show_explanations(const RunOptions& options, const standin::RunData& data,
                      const std::string& source, const ExplainSettlement& settled,
                      talvo_procedure procedure) {
    if (options.strict && !settled.warnings.empty()) return refuse_unused(settled.warnings);
    std::vector<standin::LoanExplanation> explained;
    std::set<std::string, std::less<>> done;
    for (const std::string& number : options.explain) {
        if (!done.insert(number).second) continue;
        bool found = false;
        for (const standin::Loan& loan : settled.loans) {
            if (records::get(loan.record, records::MSP_PRESTAMO) != number) continue;
            found = true;
            const auto call =
                std::find_if(settled.calls.begin(), settled.calls.end(),
                             [&](const standin::CallResult& c) { return c.index == loan.index; });
            explained.push_back(standin::explain_loan(
                data, loan, procedure, call != settled.calls.end() ? &call->postings : nullptr));
        }
        if (!found) {
            const std::optional<std::string> closest = settled.numbers.closest_to(number);
            print_error(source + ": no loan " + number +
                        (closest ? " (did you mean " + *closest + "?)" : std::string{}));
            return kExitUsage;
        }
    }
    bool all_equal = true;
    for (std::size_t i = 0; i < explained.size(); ++i) {
        if (i > 0) std::cout << "\n\n";
        standin::write_explanation(explained[i], data, std::cout);
        all_equal = all_equal && explained[i].postings_equal;
    }
    if (!flushed_standard_output()) {
        return kExitFailure;
    }
    print_warnings(settled.warnings);
    if (!all_equal) {
        print_error("the traced settlement of a loan posted otherwise than the run: see above");
        return kExitFailure;
    }
    return kExitSuccess;
}

// The progress line of a run file's reading: its bytes, which the loans fill
// evenly, since the loans are not counted before they are read.
class ReadingWatch {
public:
    ReadingWatch()
        : watch_{std::in_place, "run file", "MB",
                 [this](std::int64_t& done, std::int64_t& total, unsigned& round) {
                     done = static_cast<std::int64_t>(progress_.bytes.load() >> 20);
                     total = static_cast<std::int64_t>(progress_.size.load() >> 20);
                     round = progress_.reading.load();
                 },
                 Progress::terminal()} {}
    standin::ReadProgress* progress() noexcept { return &progress_; }
    // Clears the line before anything else is written.
    void stop() noexcept { watch_.reset(); }

private:
    standin::ReadProgress progress_;  // before the watch that reads it
    std::optional<ProgressWatch> watch_;
};

// Every balance of a run file, for the warnings.
standin::EachBalance each_balance(const standin::BalanceTable& balances) {
    return [&balances](const standin::BalanceVisitor& visit) {
        for (std::size_t i = 0; i < balances.size(); ++i) {
            const standin::Balance balance = balances.at(i);
            visit(balance.loan, balance.concept_code);
        }
    };
}

// --explain of a run file: the run settled as it is read (in flat memory),
// the loans named kept and explained once the file has been read whole.
int explain_run_file(const RunOptions& options) {
    const std::string source = source_name(options.run_file);
    std::optional<standin::Module> module;
    std::optional<standin::RunData> data;
    ExplainSettlement settled;
    ReadingWatch reading;
    standin::read_and_settle(
        options.run_file,
        [&](const standin::RunData& run_data, standin::LoanSource& loans,
            const standin::BalanceTable& balances) {
            if (!module) module.emplace(load_module(options.module));
            const standin::ReportContext context{source, &run_data, {}, {}};
            const RunInput input{.data = run_data,
                                 .loans = loans,
                                 .loan_count = 0,  // not known before the loans are read
                                 .balances = each_balance(balances),
                                 .context = context,
                                 .balance_count = balances.size()};
            settled = settle_to_explain(options, input, module->procedure());
            data = run_data;
        },
        reading.progress());
    reading.stop();
    return show_explanations(options, data.value(), source, settled, module.value().procedure());
}

// Settles `loans` into `spool`. The report is laid out on a thread of its
// own while the next loans are settled, since the settling thread sets the
// pace of a run file; the result document's calls carry their service calls,
// which cost more to move to another core than to lay out where they are made.
void settle_into(standin::ResultSpool& spool, const standin::RunData& data,
                 standin::LoanSource& loans, talvo_procedure procedure, const RunOptions& options) {
    if (options.json) {
        standin::settle_each(
            data, loans, procedure, [&](standin::CallResult&& call) { spool.add(call); },
            standin::ServiceLog::Kept, options.threads);
        return;
    }
    const auto lay_out = [&spool](const standin::BackgroundWriter::Batch& batch) {
        for (const standin::CallResult& call : batch) spool.add(call);
    };
    standin::BackgroundWriter layout{lay_out, kLayoutWaiting};
    standin::CallBatcher batches{layout, kLayoutBatch};
    standin::settle_each(
        data, loans, procedure, [&](standin::CallResult&& call) { batches.add(call); },
        standin::ServiceLog::Dropped, options.threads);
    batches.finish();
}

// A trace file asked for and loans settled, but none traced: the run's
// settings leave tracing off, which someone asking for a trace may not know.
void note_if_untraced(const RunOptions& options, std::size_t calls, bool traced) {
    if (options.trace_file.empty() || calls == 0 || traced) return;
    print_error(
        "note: no loan was traced, since the run's settings leave tracing off "
        "(MSP:DEBUGTALVO, Msp:DEBUG, MSP:Debug); --explain LOAN traces one loan "
        "whatever they say");
}

// The run file settled as it is read (run_file_stream.h), in flat memory.
// The results, report or result document, wait in temporary files until the
// file has been read whole and found usable. The module is loaded when the
// first loan is, so that a file that cannot be used is the one error told.
int settle_run_file_streamed(const RunOptions& options) {
    standin::ResultSpool spool{
        options.json ? standin::ResultSpool::Output::Json : standin::ResultSpool::Output::Report,
        !options.trace_file.empty()};
    std::optional<standin::Module> module;
    std::optional<standin::TraceOutput> trace;
    std::optional<standin::RunData> data_shown;
    std::vector<std::string> warnings;
    ReadingWatch reading;
    standin::read_and_settle(
        options.run_file,
        [&](const standin::RunData& data, standin::LoanSource& loans,
            const standin::BalanceTable& balances) {
            if (!module) module.emplace(load_module(options.module));
            // A trace file that cannot be written fails the run before any output.
            if (!trace && !options.trace_file.empty()) trace.emplace(options.trace_file);
            standin::AskedInputs asked;
            {
                const standin::AskedInputsRecording recording{asked};
                settle_into(spool, data, loans, module->procedure(), options);
            }
            warnings = standin::unused_input_warnings(data, each_balance(balances), asked,
                                                      balances.size());
            data_shown = data;
        },
        reading.progress());
    reading.stop();
    if (options.strict && !warnings.empty()) return refuse_unused(warnings);
    if (trace) trace->stage(spool.trace_text());
    const standin::ReportContext context{
        source_name(options.run_file), data_shown ? &*data_shown : nullptr, {}, {}};
    spool.write(std::cout, &context);
    if (!flushed_standard_output()) {
        return kExitFailure;  // the trace file is restored as `trace` goes
    }
    if (trace) trace->commit();
    print_warnings(warnings);
    note_if_untraced(options, spool.calls(), spool.traced());
    return kExitSuccess;
}

int settle_run_file(const RunOptions& options) {
    return exit_status_of<standin::RunFileError>([&] {
        const std::string_view encoding =
            options.run_file != "-" ? wide_encoding(options.run_file) : std::string_view{};
        if (!encoding.empty()) {
            throw standin::RunFileError{
                options.run_file + ": " +
                standin::wide_text_error(encoding, "the run file", "a Windows shell writes")};
        }
        if (!options.explain.empty()) return explain_run_file(options);
        return settle_run_file_streamed(options);
    });
}

#if TALVO_WITH_DATABASE  // the payroll database (SQLite), left out of the Windows build

// A database's run, read by its source as it is settled.

int explain_loans(const RunOptions& options, const RunInput& input, const standin::Module& module) {
    const ExplainSettlement settled = settle_to_explain(options, input, module.procedure());
    return show_explanations(options, input.data, input.context.source, settled,
                             module.procedure());
}

// Settles a run that has been read and shows it. Everything that can fail,
// the trace file included, happens before the first byte goes to standard
// output.
int settle_and_show(const RunOptions& options, const RunInput& input) {
    const standin::Module module = load_module(options.module);
    if (!options.explain.empty()) return explain_loans(options, input, module);
    std::optional<standin::TraceOutput> trace;
    if (!options.trace_file.empty()) trace.emplace(options.trace_file);

    standin::AskedInputs asked;
    // Only the result document shows the service calls.
    const standin::RunResult result = settle_recorded(
        input, module.procedure(), input.loans, asked, options.json,
        [](std::size_t) { return true; }, options.threads);
    const std::vector<std::string> warnings =
        standin::unused_input_warnings(input.data, input.balances, asked, input.balance_count);
    if (options.strict && !warnings.empty()) return refuse_unused(warnings);

    // Staged first, so that a trace file that cannot be written fails the
    // run before any output; kept only once the output has been written.
    if (trace) trace->stage(standin::trace_file_text(result));
    if (options.json) {
        standin::write_result_json(result, std::cout);
    } else {
        standin::write_report(result, input.context, std::cout);
    }
    if (!flushed_standard_output()) {
        return kExitFailure;  // the trace file is restored as `trace` goes
    }
    if (trace) trace->commit();
    print_warnings(warnings);
    note_if_untraced(
        options, result.calls.size(),
        std::any_of(result.calls.begin(), result.calls.end(),
                    [](const standin::CallResult& call) { return !call.trace.empty(); }));
    return kExitSuccess;
}

namespace db = standin::db;

db::RunChoice choice_of(const RunOptions& options) {
    return {options.period, options.payroll_type};
}

// Every balance of the database, also those of no loan, read as they are
// visited: a database may hold more than fit in memory twice.
standin::EachBalance all_balances(db::Connection& connection) {
    return [&connection](const standin::BalanceVisitor& visit) {
        db::Statement rows =
            connection.prepare("SELECT loan, concept FROM balances ORDER BY position");
        while (rows.step()) visit(rows.text(0), rows.text(1));
    };
}

// How many balances all_balances() visits: counted without reading them.
std::size_t balance_count(db::Connection& connection) {
    db::Statement rows = connection.prepare("SELECT count(*) FROM balances");
    return rows.step() ? static_cast<std::size_t>(std::max<std::int64_t>(rows.integer(0), 0)) : 0;
}

// The warnings of a database run, from a settlement that shows nothing.
std::vector<std::string> database_warnings(const RunOptions& options, db::Connection& connection,
                                           talvo_procedure procedure) {
    const db::ReadTransaction snapshot{connection};
    const db::DatabaseRun run = db::read_database_run(connection, choice_of(options));
    db::DatabaseLoanSource source{connection, run.data};
    standin::AskedInputs asked;
    {
        const standin::AskedInputsRecording recording{asked};
        standin::settle_each(
            run.data, source, procedure, [](standin::CallResult&&) {},
            standin::ServiceLog::Dropped);
    }
    return standin::unused_input_warnings(run.data, all_balances(connection), asked,
                                          balance_count(connection));
}

// --save: stored by save_database_run, whose settlement records what it
// asked, so that the unused inputs are named after it. With --strict they
// are checked first, by a settlement that saves nothing, since a save
// cannot be shown and then taken back.
int save_with_warnings(const RunOptions& options) {
    const SaveOptions save{options.run_file, choice_of(options), options.module, options.label};
    if (options.strict) {
        const int checked = exit_status_of<db::BadDatabase>([&] {
            const standin::Module module = load_module(options.module);
            const auto connection =
                db::open_payroll_database(options.run_file, db::Connection::Mode::ReadOnly);
            const std::vector<std::string> warnings =
                database_warnings(options, *connection, module.procedure());
            return warnings.empty() ? kExitSuccess : refuse_unused(warnings);
        });
        return checked != kExitSuccess ? checked : save_database_run(save);
    }
    standin::AskedInputs asked;
    std::optional<standin::AskedInputsRecording> recording{std::in_place, asked};
    const int status = save_database_run(save);
    recording.reset();
    if (status != kExitSuccess) return status;
    try {
        const auto connection =
            db::open_payroll_database(options.run_file, db::Connection::Mode::ReadOnly);
        const db::ReadTransaction snapshot{*connection};
        const db::DatabaseRun run = db::read_database_run(*connection, choice_of(options));
        print_warnings(standin::unused_input_warnings(run.data, all_balances(*connection), asked,
                                                      balance_count(*connection)));
    } catch (const std::exception& error) {
        // The run is saved; only the check of its inputs is missing.
        print_error(std::string{"the run is saved, but its inputs could not be checked: "} +
                    error.what());
    }
    return kExitSuccess;
}

int settle_database(const RunOptions& options) {
    if (options.save) return save_with_warnings(options);
    return exit_status_of<db::BadDatabase>([&] {
        const auto connection =
            db::open_payroll_database(options.run_file, db::Connection::Mode::ReadOnly);
        const db::ReadTransaction snapshot{*connection};
        const db::DatabaseRun run = db::read_database_run(*connection, choice_of(options));
        db::DatabaseLoanSource source{*connection, run.data};
        const RunInput input{run.data,
                             source,
                             run.loan_count,
                             all_balances(*connection),
                             {options.run_file, &run.data, run.period, run.payroll_type},
                             balance_count(*connection)};
        return settle_and_show(options, input);
    });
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
                    "Also append every trace line to FILE (not the run itself, not -)")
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
