// `talvo compare`: a parallel run. Our postings (a run file settled now, a
// saved run, a result document) against a reference (another system's
// postings CSV, a saved run, a result document): counts per class, totals
// per concept, every variance largest first, explained from the loan's
// inputs when they are at hand. Exit status as diff's: 0 when every posting
// matched or is accepted, 1 when a variance is left, 2 for trouble.
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/compare_commands.h"
#include "cli/comparison_options.h"
#include "cli/output_file.h"
#include "cli/progress.h"
#include "standin/compare/compare_outputs.h"
#include "standin/compare/comparison.h"
#include "standin/compare/cycle_register.h"
#include "standin/compare/diagnosis.h"
#include "standin/compare/explain_variances.h"
#include "standin/compare/postings_csv.h"
#include "standin/compare/sources.h"
#include "standin/compare/workbook.h"
#include "standin/db/interruption.h"
#include "standin/db/sqlite.h"
#include "standin/run_file/run_file_reader.h"
#include "standin/settle/module_loader.h"
#include "standin/settle/settlement.h"

namespace talvo::cli {
namespace {

namespace compare = standin::compare;
namespace db = standin::db;

constexpr int kExitVariances = 1;
constexpr int kExitTrouble = 2;

struct CompareOptions {
    std::int64_t run = 0;  // 0: the latest
    ComparisonOptions comparison;
    std::string csv_file;
    std::string xlsx_file;
    std::string record_file;
    std::size_t xlsx_sheet_rows = compare::kSheetRows;
    bool json = false;
    std::string module;
    std::string ours;
    std::string reference;
};

struct Sides {
    compare::OursSide ours;
    compare::Side reference;
};

// Both sides at once, the reference on a thread of its own: reading each is
// most of a comparison's time, and they share nothing. When both fail, the
// reference's error is the one reported, as when they were read in turn.
Sides read_sides(const CompareOptions& options, const compare::PostingsFormat& format,
                 standin::ModuleOnDemand& module) {
    const auto read_reference = [&] {
        return compare::read_reference(options.reference, reference_run_choice(options.comparison),
                                       format);
    };
    std::optional<compare::Side> reference;
    std::exception_ptr reference_error;
    std::thread reader;
    try {
        reader = std::thread{[&]() noexcept {
            try {
                reference.emplace(read_reference());
            } catch (...) {
                reference_error = std::current_exception();
            }
        }};
    } catch (const std::system_error&) {
        reference.emplace(read_reference());  // no thread to be had: in turn
    }
    std::optional<compare::OursSide> ours;
    std::exception_ptr ours_error;
    try {
        ours.emplace(compare::read_ours(
            options.ours, ours_run_choice(options.comparison, {options.run, options.module}),
            module));
    } catch (...) {
        ours_error = std::current_exception();
    }
    if (reader.joinable()) reader.join();
    if (reference_error) std::rethrow_exception(reference_error);
    if (ours_error) std::rethrow_exception(ours_error);
    return {std::move(*ours), std::move(*reference)};
}

// The outputs are written after every input is read: naming one of them (or
// a file SQLite keeps beside one) would replace it, and two outputs of one
// name would leave only the last.
std::optional<std::string> refusal_of_outputs(const CompareOptions& options) {
    std::vector<std::string> inputs = options.comparison.input_files();
    inputs.insert(inputs.end(), {options.ours, options.reference, module_to_load(options.module)});
    const std::array<std::pair<const std::string*, std::string_view>, 3> outputs{
        {{&options.csv_file, "--csv"},
         {&options.xlsx_file, "--xlsx"},
         {&options.record_file, "--record"}}};
    for (const auto& [file, option] : outputs) {
        if (file->empty()) continue;
        if (*file == "-") {
            return std::string{option} + " -: standard output carries the report; name a file";
        }
        if (names_standard_output(*file)) {
            return std::string{option} + " " + *file +
                   ": standard output goes there too and carries the report; name another file";
        }
        if (auto refusal = refusal_of_input_as_output(*file, inputs, "the comparison", option)) {
            return refusal;
        }
    }
    if (!options.csv_file.empty() && !options.xlsx_file.empty() &&
        (options.csv_file == options.xlsx_file ||
         input_named_by(options.xlsx_file, {options.csv_file}))) {
        return "--csv and --xlsx name one file (" + options.xlsx_file + "); name two";
    }
    if (!options.record_file.empty() &&
        input_named_by(options.record_file, {options.csv_file, options.xlsx_file})) {
        return "--record names the file of another output (" + options.record_file +
               "); name another";
    }
    return std::nullopt;
}

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    std::array<char, 32> text{};
    const std::size_t length =
        std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return {text.data(), length};
}

// `--record REGISTER`: the cycle added whole, or nothing and said so.
void record_cycle(const CompareOptions& options, const compare::Comparison& comparison) {
    try {
        const db::InterruptionGuard guard{"talvo: interrupted again: nothing recorded\n"};
        const std::int64_t cycle =
            compare::record_cycle(options.record_file, utc_now(), comparison);
        std::int64_t open = 0;
        std::int64_t accepted = 0;
        for (std::size_t i = 1; i < compare::kClasses; ++i) {
            open += comparison.classes[i].open.count;
            accepted += comparison.classes[i].accepted.count;
        }
        std::cerr << "cycle " << cycle << " recorded in " << options.record_file << ": " << open
                  << " variances open, " << accepted << " accepted\n";
    } catch (const std::exception& error) {
        throw std::runtime_error{std::string{error.what()} + "; nothing recorded in " +
                                 options.record_file};
    }
}

// A usage mistake in the inputs and outputs named, or none.
std::optional<std::string> refusal_of_files(const CompareOptions& options) {
    if (auto refusal = refusal_of_outputs(options)) return refusal;
    if (options.ours == "-" && options.reference == "-") {
        return "OURS and REFERENCE are both standard input; only one of them can be";
    }
    return std::nullopt;
}

// Both sides read, their period checked. Neither side's size is known before
// it is read: the progress line counts the postings read, with their rate,
// and is cleared before anything else is written.
Sides read_checked_sides(const CompareOptions& options, const compare::PostingsFormat& format,
                         standin::ModuleOnDemand& module) {
    const ProgressWatch watch{"postings read", "",
                              [](std::int64_t& done, std::int64_t& total, unsigned& round) {
                                  done = static_cast<std::int64_t>(compare::postings_added());
                                  total = -1;
                                  round = 1;
                              },
                              Progress::terminal()};
    Sides sides = read_sides(options, format, module);
    if (!format.period) compare::check_reference_period(sides.ours, sides.reference);
    return sides;
}

// The comparison, an amount out of range named by its posting's place.
compare::Comparison compared(const Sides& sides, const compare::Settings& settings,
                             const compare::PostingsFormat& format) {
    try {
        return compare::compare(sides.ours.side, sides.reference, settings);
    } catch (const compare::AmountRangeError& error) {
        throw std::runtime_error{
            compare::posting_place(error.reference ? sides.reference : sides.ours.side, error.seq,
                                   error.reference ? format : compare::PostingsFormat{}) +
            ": " + error.what()};
    }
}

// Whether a variance of `first` to `first + count` was settled again
// otherwise than the run posted it.
bool any_fault(const compare::Comparison& comparison, std::size_t first, std::size_t count) {
    return std::any_of(
        comparison.variances.begin() + static_cast<std::ptrdiff_t>(first),
        comparison.variances.begin() + static_cast<std::ptrdiff_t>(first + count),
        [](const compare::Variance& v) { return v.explanation && !v.explanation->postings_match; });
}

// The CSV and the workbook, staged: each replaces its file only once the
// report has been written too.
struct StagedFiles {
    std::optional<StagedOutput> csv;
    std::optional<StagedOutput> xlsx;
    void publish() {
        if (csv) csv->publish();
        if (xlsx) xlsx->publish();
    }
};

void stage_files(StagedFiles& staged, const CompareOptions& options,
                 const compare::Settings& settings, const compare::Comparison& comparison) {
    if (!options.csv_file.empty()) {
        staged.csv.emplace(options.csv_file, [&](std::ostream& out) {
            compare::write_variance_csv(comparison, out);
        });
    }
    if (!options.xlsx_file.empty()) {
        compare::WorkbookContents contents = workbook_contents(settings);
        contents.sheet_rows = options.xlsx_sheet_rows;
        staged.xlsx.emplace(options.xlsx_file, [&](std::ostream& out) {
            try {
                compare::write_compare_workbook(comparison, contents, out);
            } catch (const compare::WorkbookError& error) {
                throw OutputFileError{options.xlsx_file + ": " + error.what()};
            }
        });
    }
}

// The variances the text report shows, explained; returns whether an
// explanation found a fault.
bool explain_shown(compare::Comparison& comparison, Sides& sides, standin::ModuleOnDemand& module) {
    if (!sides.ours.inputs || comparison.variances.empty()) return false;
    const std::vector<std::size_t> explained =
        compare::explained_in_report(comparison, compare::kExplainedInReport);
    compare::explain_variances(comparison, sides.ours.side, *sides.ours.inputs, module.procedure(),
                               explained);
    bool fault = false;
    for (const std::size_t i : explained) fault = any_fault(comparison, i, 1) || fault;
    return fault;
}

// --json to standard output, every variance explained a batch at a time as
// it is written; returns whether an explanation found a fault.
bool write_json(compare::Comparison& comparison, Sides& sides, standin::ModuleOnDemand& module) {
    const bool explains = sides.ours.inputs && !comparison.variances.empty();
    bool fault = false;
    std::size_t explained_first = 0;
    std::size_t explained_count = 0;
    compare::write_compare_json(comparison, std::cout, [&](std::size_t first, std::size_t count) {
        if (!explains) return;
        for (std::size_t i = explained_first; i < explained_first + explained_count; ++i) {
            comparison.variances[i].explanation.reset();
        }
        compare::explain_variances(comparison, sides.ours.side, *sides.ours.inputs,
                                   module.procedure(), count, first);
        fault = any_fault(comparison, first, count) || fault;
        explained_first = first;
        explained_count = count;
    });
    return fault;
}

// Reads, compares, writes; every failure is trouble (2): a variance is the
// only reason for 1.
int compare_and_write(const CompareOptions& options) {
    standin::ModuleOnDemand module{options.module};
    const compare::Settings settings = comparison_settings(options.comparison);
    const compare::PostingsFormat format = postings_format(options.comparison);
    check_period_option(options.comparison, {options.run, options.module}, options.ours,
                        options.reference);
    Sides sides = read_checked_sides(options, format, module);
    check_module_option({options.run, options.module}, sides.ours);
    compare::Comparison comparison = compared(sides, settings, format);
    record_how_compared(comparison, options.comparison, {options.run, options.module}, settings);
    give_warnings(options.comparison,
                  comparison_warnings(options.comparison, {options.run, options.module}, settings,
                                      comparison, sides.ours, sides.reference));
    if (sides.ours.inputs && !comparison.variances.empty()) {
        compare::diagnose_variances(comparison, *sides.ours.inputs, module.procedure(),
                                    settings.tolerance);
    }
    // The report's variances explained before the files are staged, the
    // result document's a batch at a time as it is written.
    bool fault = !options.json && explain_shown(comparison, sides, module);
    StagedFiles staged;
    stage_files(staged, options, settings, comparison);
    if (options.json) {
        fault = write_json(comparison, sides, module);
    } else {
        compare::write_compare_report(comparison, std::cout);
    }
    if (!flushed_standard_output()) {
        return kExitTrouble;  // the CSV file is left as it was
    }
    if (!options.record_file.empty()) record_cycle(options, comparison);
    staged.publish();
    if (fault) {
        print_error(
            "FAULT: a loan settled again does not post what the run posted; "
            "see the explanations");
        return kExitVariances;
    }
    return comparison.clean() ? kExitSuccess : kExitVariances;
}

int run(const CompareOptions& options) {
    if (const auto refusal = refusal_of_files(options)) {
        print_error(*refusal);
        return kExitTrouble;
    }
    try {
        return compare_and_write(options);
    } catch (const std::exception& error) {
        print_error(error.what());
        return kExitTrouble;
    }
}

}  // namespace

Command add_compare_command(CLI::App& app) {
    auto options = std::make_shared<CompareOptions>();
    CLI::App* sub = app.add_subcommand(
        "compare",
        "Compare a run's postings with a reference's (a parallel run): exit 0 when "
        "all match or are accepted, 1 when variances are left, 2 for trouble");
    sub->add_option("--run", options->run,
                    "The saved run of OURS, a database (default: its latest)")
        ->type_name("N")
        ->check(at_least_one());
    add_comparison_options(*sub, options->comparison);
    sub->add_option("--csv", options->csv_file, "Also write every variance to FILE as CSV")
        ->type_name("FILE")
        ->check(not_empty());
    add_workbook_option(*sub, options->xlsx_file);
    sub->add_option("--record", options->record_file,
                    "Also add this comparison as a cycle to REGISTER, an SQLite file made when "
                    "there is none (see `talvo cycles`)")
        ->type_name("REGISTER")
        ->check(not_empty());
    // For the tests: a sheet continued without a million variances.
    sub->add_option("--xlsx-sheet-rows", options->xlsx_sheet_rows)
        ->group("")
        ->check(CLI::Range(std::size_t{2}, compare::kSheetRows));
    sub->add_flag("--json", options->json,
                  "Write the comparison as JSON, every variance explained, instead of a report");
    sub->add_option("--module", options->module,
                    "The module that settles a run file and diagnoses variances (none for a result "
                    "document; default: the one beside this program)")
        ->type_name("PATH")
        ->check(not_empty());
    sub->add_option("OURS", options->ours,
                    "Our postings: a run file (settled now), a database or a result document")
        ->required();
    sub->add_option("REFERENCE", options->reference,
                    "The reference: a postings CSV, a database or a result document")
        ->required();
    return {sub, [options] { return run(*options); }};
}

}  // namespace talvo::cli
