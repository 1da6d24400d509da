/*
 * Turns one source into one HTML page and, with --compare, a workbook if asked for. Options are
 * checked against each other and against the files to be read; then the kind of source decides how
 * the page is built: a trend, a saved run, a run file settled on the spot, a result document or a
 * comparison. Except for a register, the page is a complete ReviewPage in memory before its output
 * is opened. One ModuleOnDemand serves settlement, diagnosis and the facts shown. The workbook is
 * staged during the comparison and published only after the page is written.
 */
#include "cli/report_command.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "cli/comparison_options.h"
#include "cli/output_file.h"
#include "standin/compare/comparison.h"
#include "standin/compare/cycle_register.h"
#include "standin/compare/diagnosis.h"
#include "standin/compare/explain_variances.h"
#include "standin/compare/postings_csv.h"
#include "standin/compare/sources.h"
#include "standin/compare/workbook.h"
#include "standin/db/database_reader.h"
#include "standin/db/results_writer.h"
#include "standin/db/saved_results.h"
#include "standin/db/schema.h"
#include "standin/db/sqlite.h"
#include "standin/html/comparison_page.h"
#include "standin/html/review_page.h"
#include "standin/html/run_page.h"
#include "standin/html/trend_page.h"
#include "standin/run_file/run_file_reader.h"
#include "standin/run_file/run_file_stream.h"
#include "standin/settle/module_loader.h"
#include "standin/settle/payroll.h"

namespace talvo::cli {
namespace {

namespace html = standin::html;
namespace compare = standin::compare;
namespace db = standin::db;

// An empty string or a run of 0 means the option was not given. The checks set in
// add_report_command keep that unambiguous, since they refuse an empty text and `--run 0` when
// typed.
struct ReportOptions {
    std::string html;
    std::string source;
    std::string module;
    std::int64_t run = 0;  // 0: the latest
    std::string compare;
    ComparisonOptions comparison;
    std::string xlsx;  // with --compare
};

std::string utc_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    // The count that strftime returns leaves out the closing NUL, and the string is built from
    // exactly that many characters.
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return {text, n};
}

// The readers take "the latest run" as no choice at all, so the default 0 has to become nullopt
// rather than be looked up as a run id.
std::optional<std::int64_t> run_choice(std::int64_t run) {
    return run > 0 ? std::optional<std::int64_t>{run} : std::nullopt;
}

using standin::ModuleOnDemand;

// An option the page of its source would take for nothing: exit status 2.
struct OptionRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// For the page of a source that nothing settles and nothing compares (a
// register, a saved run, a result document): --module and --strict would be
// taken and do nothing. `source_is` says what the source is, `page` whose
// page it is.
std::optional<std::string> refusal_of_settling_options(const ReportOptions& options,
                                                       const std::string& source_is,
                                                       const std::string& page) {
    // The shared start of both messages. For a source pay.db the first reads "pay.db is a payroll
    // database: nothing is settled for its saved run's page, so it takes no --module". With both
    // options given, only --module is told.
    const std::string source = options.source + " " + source_is + ": nothing is settled ";
    if (!options.module.empty()) return source + "for " + page + ", so it takes no --module";
    if (options.comparison.strict) {
        return source + "or compared for " + page + ", so it has no warning for --strict to refuse";
    }
    return std::nullopt;
}

// The facts of a saved run: its row, the module that settled it, and the
// period, payroll type and concepts it was settled with.
void add_saved_run_facts(html::SideFacts& facts, const std::string& path, std::int64_t run_id,
                         html::ConceptRoles* roles) {
    const auto connection = db::open_payroll_database(path, db::Connection::Mode::ReadOnly);
    // Held to the end of the function, so that the run's row and the data of its period are read
    // from one state of the database.
    const db::ReadTransaction snapshot{*connection};
    const db::SavedRunRow run = db::find_saved_run(*connection, run_id);
    // The run's row names the period and payroll type, so it must be found before the data they
    // select can be read.
    const db::DatabaseRun data = db::read_database_run(*connection, {run.period, run.payroll_type});
    const html::SideFacts from_data = html::run_facts(data.data);
    facts.period = run.period + ": " + from_data.period;
    facts.year_month = from_data.year_month;
    facts.payroll_type = run.payroll_type + ": " + from_data.payroll_type;
    facts.settled_at = run.settled_at;
    // A negative count is raised to 0 before the cast; -1 would otherwise become
    // 18446744073709551615 loans.
    facts.loans = static_cast<std::uint64_t>(std::max<std::int64_t>(run.loans, 0));
    facts.module_hash = run.module_hash;
    facts.label = run.label.value_or("");
    // Roles are optional because a comparison takes them from our side only; for its reference the
    // caller passes none.
    if (roles != nullptr) *roles = html::concept_roles(data.data);
}

// What the page can tell of a side beyond its postings.
html::SideFacts side_facts(const compare::Side& side, std::string title, ModuleOnDemand& module,
                           compare::LoanInputs* inputs, html::ConceptRoles* roles = nullptr) {
    // How much is filled in depends on the kind of side. A database gives the facts of its saved
    // run, a run file gives the module's fingerprint and the present time, and any other kind
    // keeps just its title and description.
    html::SideFacts facts;
    facts.title = std::move(title);
    facts.source = side.description();
    if (side.kind() == compare::SourceKind::Database) {
        add_saved_run_facts(facts, side.path(), side.run_id(), roles);
    } else if (side.kind() == compare::SourceKind::RunFile) {
        // This is the one branch that asks for the module, so describing a side of another kind
        // does not call for it.
        facts.module_hash = db::module_fingerprint(module.module().path());
        facts.settled_at = utc_now() + " (now)";
        // The run's own data, from any one of its loans.
        if (inputs != nullptr && !side.postings().empty()) {
            // The period and payroll type belong to the run as a whole, so the first loan found is
            // enough and the flag ignores further calls. A side without postings has no loan to
            // look up by, and these facts and the roles then stay as they were.
            bool found = false;
            inputs->find({std::string{side.postings().front().loan}},
                         [&](const standin::RunData& data, const standin::Loan&) {
                             if (found) return;
                             found = true;
                             html::SideFacts run = html::run_facts(data);
                             facts.period = run.period;
                             facts.year_month = run.year_month;
                             facts.payroll_type = run.payroll_type;
                             if (roles != nullptr) *roles = html::concept_roles(data);
                         });
        }
    }
    return facts;
}

// Each call of a run file's settlement onto its page.
class RunPageSink final : public standin::PayrollSink {
public:
    // Must come before the first add(), which uses the builder made here without checking for it.
    // It also replaces all the facts, so whatever the caller adds through facts() has to be set
    // after the settlement has started.
    void start(const standin::RunData& data) override {
        facts_ = html::run_facts(data);
        builder_.emplace(html::concept_roles(data));
    }
    void add(standin::CallResult&& call) override { builder_->add(call); }
    // The run's facts, for the caller to add what the run file cannot tell.
    html::SideFacts& facts() noexcept { return facts_; }
    // Uses up the sink: builder and facts are moved out, hence the call on an rvalue, made once.
    // If start() never ran, value() throws instead of giving an empty page.
    html::ReviewPage page() && { return std::move(builder_.value()).finish(std::move(facts_)); }

private:
    html::SideFacts facts_;
    std::optional<html::RunPageBuilder> builder_;
};

// The page of a run file settled now, as it is read (in flat memory): every
// loan goes by the page, those without postings too. Its inputs never asked
// for are warned of as `talvo run` warns of them, and refused by --strict.
html::ReviewPage run_file_page(const ReportOptions& options, ModuleOnDemand& module) {
    RunPageSink page;
    // The settlement drives the sink: start() once the run's data is known, then add() for each
    // call's result. The warnings come back only when it is over, so they are dealt with below.
    const standin::SettledPayroll settled =
        standin::settle_run_file(options.source, {.module = module}, page);
    // Comes before the page is finished and long before its output is opened, so a refusal under
    // --strict leaves the file named by --html as it was.
    give_warnings(options.comparison, settled.warnings);
    html::SideFacts& facts = page.facts();
    facts.title = "Run";
    facts.source = options.source + " (run file, settled now)";
    facts.module_hash = db::module_fingerprint(module.module().path());
    facts.settled_at = utc_now() + " (now)";
    return std::move(page).page();
}

// The page of a saved run, its postings read in queue order as the page
// takes them, loan by loan (in flat memory).
html::ReviewPage saved_run_page(const ReportOptions& options) {
    const auto connection =
        db::open_payroll_database(options.source, db::Connection::Mode::ReadOnly);
    // Stays open while the postings are read below, so that the run's row and its postings agree
    // even if another process writes to the database meanwhile.
    const db::ReadTransaction snapshot{*connection};
    const db::SavedRunRow run = db::find_saved_run(*connection, run_choice(options.run));
    html::SideFacts facts;
    facts.title = "Run";
    facts.source = options.source + ", run " + std::to_string(run.run_id) + " (database)";
    html::ConceptRoles roles;
    // Passes the id just found, not the option. The facts are read over a second connection, and
    // asking that one for the latest run could pick a run saved in between, giving facts of one
    // run and postings of another.
    add_saved_run_facts(facts, options.source, run.run_id, &roles);
    html::RunPageBuilder builder{std::move(roles)};
    db::for_each_saved_posting(*connection, run.run_id, [&](const db::SavedPosting& posting) {
        builder.add_posting(posting.loan, posting.employee, posting.concept_code, posting.amount);
    });
    return std::move(builder).finish(std::move(facts));
}

// The page of a result document: its postings, loan by loan.
html::ReviewPage saved_postings_page(const ReportOptions& options, ModuleOnDemand& module) {
    // Reached in two ways: for a source that could not be read as a run file, and for --run with a
    // source that is neither a register nor a database.
    compare::OursSide ours =
        compare::read_ours(options.source, {run_choice(options.run), {}}, module);
    if (ours.side.kind() == compare::SourceKind::ResultDocument) {
        // The kind is known only once the source has been read, so this refusal comes later than
        // the one for a database. It is thrown because the function returns a page and has no exit
        // status to give.
        if (const auto refusal =
                refusal_of_settling_options(options, "is a result document", "its page")) {
            throw OptionRefused{*refusal};
        }
    }
    html::ConceptRoles roles;
    html::SideFacts facts = side_facts(ours.side, "Run", module, ours.inputs.get(), &roles);
    html::RunPageBuilder builder{std::move(roles)};
    for (const compare::Posting& posting : ours.side.postings()) {
        builder.add_posting(posting.loan, posting.employee, posting.concept_code, posting.amount);
    }
    return std::move(builder).finish(std::move(facts));
}

// The page of a parallel run: the comparison as `talvo compare` makes it.
// The workbook, when asked for, is staged in `workbook` for the caller to
// publish once the page is written.
html::ReviewPage comparison_page(const ReportOptions& options, ModuleOnDemand& module,
                                 std::optional<StagedOutput>& workbook) {
    const compare::Settings settings = comparison_settings(options.comparison);
    const compare::PostingsFormat format = postings_format(options.comparison);
    const ComparedRun ours_run{options.run, options.module};
    // Needs only the options and the two paths, so a period that does not fit is told before
    // either side is read in full.
    check_period_option(options.comparison, ours_run, options.source, options.compare);
    const compare::Side reference =
        compare::read_reference(options.compare, reference_run_choice(options.comparison), format);
    compare::OursSide ours =
        compare::read_ours(options.source, ours_run_choice(options.comparison, ours_run), module);
    check_module_option(ours_run, ours);
    if (!format.period) compare::check_reference_period(ours, reference);
    compare::Comparison comparison = compare::compare(ours.side, reference, settings);
    // Done before the workbook and the page are made, since both are written from this comparison
    // and should tell how it was reached.
    record_how_compared(comparison, options.comparison, ours_run, settings);
    // Placed ahead of the diagnosis and the workbook: a refusal under --strict then costs no
    // further settling and leaves no temporary file to remove.
    give_warnings(options.comparison, comparison_warnings(options.comparison, ours_run, settings,
                                                          comparison, ours, reference));
    // Diagnosis needs the loans' inputs, which not every source has; without them the variances
    // are still shown, undiagnosed.
    if (ours.inputs && !comparison.variances.empty()) {  // the module only when needed
        compare::diagnose_variances(comparison, *ours.inputs, module.procedure(),
                                    settings.tolerance);
    }
    // StagedOutput calls the writer in its constructor, so the workbook holds the comparison as it
    // stands here: with the diagnosis, without the explanations added below. Moving this block
    // changes what the workbook contains.
    if (!options.xlsx.empty()) {
        const compare::WorkbookContents contents = workbook_contents(settings);
        workbook.emplace(options.xlsx, [&](std::ostream& out) {
            try {
                compare::write_compare_workbook(comparison, contents, out);
            } catch (const compare::WorkbookError& error) {
                // Rethrown as the error type of output files, with the path in front, since the
                // workbook writer is given a stream and no file name. StagedOutput removes its
                // temporary file as the exception passes through.
                throw OutputFileError{options.xlsx + ": " + error.what()};
            }
        });
    }
    if (ours.inputs && !comparison.variances.empty()) {  // the module only when needed
        compare::explain_variances(comparison, ours.side, *ours.inputs, module.procedure(),
                                   html::kMaxExplained);
    }
    html::ConceptRoles roles;
    // The roles are filled from our side alone and serve the whole page.
    html::SideFacts ours_facts = side_facts(ours.side, "Ours", module, ours.inputs.get(), &roles);
    if (ours.loans) ours_facts.loans = ours.loans;  // a run file's, those without postings too
    html::SideFacts reference_facts = side_facts(reference, "Reference", module, nullptr);
    return html::comparison_page(comparison, ours.side, reference, std::move(ours_facts),
                                 std::move(reference_facts), roles);
}

// Written whole or not at all (output_file.h); "-" is standard output.
int write_page(const std::function<void(std::ostream&)>& write, const std::string& path) {
    if (path != "-") {
        // A failure here is thrown as OutputFileError, not returned; only the standard output
        // branch below reports failure by its status.
        write_output_file(path, write);
        return kExitSuccess;
    }
    write(std::cout);
    // A full disk or closed pipe may show only at the flush. The failing status also keeps
    // report() from publishing a staged workbook.
    if (!flushed_standard_output()) {
        return kExitFailure;
    }
    return kExitSuccess;
}

// The page of a register: the trend of its cycles, as `talvo cycles` reads
// them. A register is settled by nothing and compared with nothing.
int trend_page(const ReportOptions& options) {
    // --compare and --run are refused rather than ignored, so that no one takes the trend for the
    // page they asked for.
    if (!options.compare.empty()) {
        print_error(options.source +
                    " is a cycle register: its page is the trend of its cycles and takes no "
                    "--compare (talvo compare --record adds a cycle to it)");
        return kExitUsage;
    }
    if (options.run > 0) {
        print_error(options.source +
                    " is a cycle register: --run picks a saved run of a payroll database");
        return kExitUsage;
    }
    if (const auto refusal =
            refusal_of_settling_options(options, "is a cycle register", "its page")) {
        print_error(*refusal);
        return kExitUsage;
    }
    // Read before write_page opens the output, so a register that cannot be read leaves an earlier
    // page in place.
    const std::vector<compare::CycleSummary> cycles = compare::read_cycles(options.source);
    return write_page(
        [&](std::ostream& out) { html::write_trend_page(options.source, cycles, out); },
        options.html);
}

// --xlsx belongs to --compare; it may be neither an input, nor standard
// output, nor the page's file.
std::optional<std::string> refusal_of_workbook(const ReportOptions& options) {
    if (options.xlsx.empty()) return std::nullopt;
    if (options.compare.empty()) return "--xlsx belongs to --compare";
    if (options.xlsx == "-") return "--xlsx -: a workbook goes to a file; name one";
    // Catches `--html - --xlsx out.xlsx > out.xlsx`, where the shell has already opened the file
    // that the workbook would replace. The test is by device and inode, so another spelling of the
    // path is caught too.
    if (options.html == "-" && names_standard_output(options.xlsx)) {
        return "--xlsx " + options.xlsx +
               ": standard output goes there too and carries the page; name another file";
    }
    std::vector<std::string> inputs = options.comparison.input_files();
    // The module counts as an input, even the default one that no option names; when none is found
    // its entry is empty and is skipped.
    inputs.insert(inputs.end(), {options.source, options.compare, module_to_load(options.module)});
    if (auto refusal = refusal_of_input_as_output(options.xlsx, inputs, "the page", "--xlsx")) {
        return refusal;
    }
    // Equal text is the plain case. input_named_by adds links and other spellings: page.html and
    // ./page.html are one file even before it exists, by the same name in the same folder.
    if (options.xlsx == options.html || input_named_by(options.xlsx, {options.html})) {
        return "--html and --xlsx name one file (" + options.xlsx + "); name two";
    }
    return std::nullopt;
}

int report(const ReportOptions& options) {
    // Checked before anything is read or staged. Publishing renames over the target, so an output
    // that is also an input would destroy the input. The files SQLite keeps are covered as well:
    // with pay.db as the source, `--html pay.db-wal` is refused.
    if (options.html != "-") {
        std::vector<std::string> inputs = options.comparison.input_files();
        inputs.insert(inputs.end(),
                      {options.source, options.compare, module_to_load(options.module)});
        if (const auto refusal =
                refusal_of_input_as_output(options.html, inputs, "the page", "--html")) {
            print_error(*refusal);
            return kExitUsage;
        }
    }
    if (const auto refusal = refusal_of_workbook(options)) {
        print_error(*refusal);
        return kExitUsage;
    }
    // --strict is not in this list because it also applies without --compare, to the warnings of a
    // run file settled now.
    if (options.compare.empty() && options.comparison.any_given()) {
        print_error(
            "--reference-run, --map, --tolerance, --rounding, --accepted, --loan-key and the "
            "postings CSV's options belong to --compare");
        return kExitUsage;
    }
    ModuleOnDemand module{options.module};
    return exit_status_of<standin::RunFileError, compare::SourceError, compare::CsvError,
                          db::BadDatabase, WarningsRefused, OptionRefused>([&] {
        // Tested ahead of --compare, so that a register given with a reference gets the message of
        // trend_page and is not read as a side of a comparison.
        if (compare::is_register(options.source)) return trend_page(options);
        html::ReviewPage page;
        // Declared out here so that it outlives comparison_page. If writing the page throws or
        // fails, its destructor removes the temporary file and an earlier workbook stays as it
        // was.
        std::optional<StagedOutput> workbook;
        if (!options.compare.empty()) {
            page = comparison_page(options, module, workbook);
        } else if (compare::file_kind(options.source) == compare::FileKind::Database) {
            // The file's kind is enough to decide this, so the refusal comes before the database
            // is opened for its run.
            if (const auto refusal = refusal_of_settling_options(options, "is a payroll database",
                                                                 "its saved run's page")) {
                print_error(*refusal);
                return kExitUsage;
            }
            page = saved_run_page(options);
        } else if (options.run > 0) {
            page = saved_postings_page(options, module);  // tells that --run needs a database
        } else {
            try {
                // The page is assigned only when the settlement returns, so one that fails halfway
                // leaves nothing behind for the second reading below.
                page = run_file_page(options, module);
            } catch (const standin::RunFileError&) {
                // A result document fails as a run file at its first key.
                if (compare::file_kind(options.source) != compare::FileKind::Json) throw;
                // Kept because the second attempt may fail as well. A damaged run file is no
                // result document either, and the error worth telling is then the first one, which
                // says what is wrong with it as a run file.
                const std::exception_ptr as_run_file = std::current_exception();
                try {
                    // Only SourceError leads back to the first error. An OptionRefused passes
                    // through, because by then the source has proved to be a result document and
                    // the option is what is wrong.
                    page = saved_postings_page(options, module);
                } catch (const compare::SourceError&) {
                    std::rethrow_exception(as_run_file);
                }
            }
        }
        const int status = write_page(
            [&](std::ostream& out) { html::write_review_page(page, out); }, options.html);
        // The page goes first and the workbook follows only on success, so a failed page never
        // leaves a new workbook beside an old page. If this rename fails, the page is already in
        // place.
        if (status == kExitSuccess && workbook) workbook->publish();
        return status;
    });
}

}  // namespace

Command add_report_command(CLI::App& app) {
    // CLI11 keeps references to these fields and fills them while parsing, after this function has
    // returned. The shared pointer captured by the returned command keeps them alive until it
    // runs.
    auto options = std::make_shared<ReportOptions>();
    CLI::App* sub = app.add_subcommand(
        "report",
        "Write the review page (one self-contained HTML file) of a run or a parallel run, or the "
        "trend page of a cycle register");
    sub->add_option("--html", options->html, "Write the page to OUT.html (- for standard output)")
        ->type_name("OUT.html")
        ->required()
        ->check(not_empty());
    sub->add_option("--module", options->module,
                    "The module that settles a run file and diagnoses variances (none for the "
                    "page of a saved run, a result document or a register; default: the one "
                    "beside this program)")
        ->type_name("PATH")
        ->check(not_empty());
    // The lower bound of 1 leaves 0 free to stand for "not given".
    sub->add_option("--run", options->run,
                    "The saved run of SOURCE, a database (default: its latest)")
        ->type_name("N")
        ->check(at_least_one());
    sub->add_option("--compare", options->compare,
                    "Compare with REFERENCE: a postings CSV, a database or a result document")
        ->type_name("REFERENCE")
        ->check(not_empty());
    add_comparison_options(*sub, options->comparison);
    // The option is made by add_comparison_options, so this must come after that call: get_option
    // throws for a name it does not know. Only the help text changes, since here --strict covers
    // settlement warnings too.
    sub->get_option("--strict")
        ->description(
            "Fail (exit 2, no page) on any warning of a run file settled now or of the "
            "comparison (none for the page of a saved run, a result document or a register)");
    add_workbook_option(*sub, options->xlsx);
    // A name without dashes makes this a positional argument.
    sub->add_option("SOURCE", options->source,
                    "A run file (settled now), a database (a saved run), a result document, or a "
                    "cycle register (compare --record: the trend of its cycles)")
        ->required()
        ->check(not_empty());
    return {sub, [options] { return report(*options); }};
}

}  // namespace talvo::cli
