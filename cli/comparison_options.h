// The options that decide how a comparison classes its postings. `talvo
// compare` and `talvo report --compare` register them through one helper and
// build their settings through one function, so the same command line gives
// the same classes in every output.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/command.h"
#include "standin/compare/comparison.h"
#include "standin/compare/postings_csv.h"
#include "standin/compare/sources.h"
#include "standin/compare/workbook.h"

namespace talvo::cli {

struct ComparisonOptions {
    std::int64_t reference_run = 0;  // 0: the latest
    std::string map_file;
    std::string tolerance;  // empty: the default, 0
    std::string rounding;   // empty: the default, 1
    std::string accepted_file;
    // How a postings CSV reference is written, and how loans are matched.
    std::string columns_file;
    bool no_header = false;
    std::string decimal;    // empty: found from the separator
    std::string thousands;  // empty: none
    std::vector<std::string> loan_key;
    std::optional<std::string> reference_period;
    // The latest saved run of this period, of each database side whose run
    // --run or --reference-run does not give.
    std::optional<std::string> period;
    bool strict = false;  // a warning refuses the comparison

    // The files the options name, for the checks that no output replaces one.
    std::vector<std::string> input_files() const;
    // Whether any of them was given (`report` takes them only with --compare).
    bool any_given() const;
};

// --reference-run, --period, --map, --tolerance, --rounding, --accepted, --loan-key
// and the postings CSV's --columns, --no-header, --decimal, --thousands and
// --reference-period on `sub`.
void add_comparison_options(CLI::App& sub, ComparisonOptions& options);

// The settings of a comparison: the amounts and loan key, and the map and
// accepted files read.
standin::compare::Settings comparison_settings(const ComparisonOptions& options);

// What `run` and `module` are for a comparison: --run (0: the latest) and
// --module as given.
struct ComparedRun {
    std::int64_t run = 0;
    std::string module;
};

// What a comparison warns of: the inputs of a run file it settled that the
// module never asked for (as `talvo run` gives them), accepted entries
// without a difference (they accept any amount) and those that match no
// loan and concept on either side, map entries no reference posting uses,
// and reference rows whose loan is in none of our inputs (when ours has
// them: a run file or a saved run).
std::vector<std::string> comparison_warnings(const ComparisonOptions& options,
                                             const ComparedRun& ours_run,
                                             const standin::compare::Settings& settings,
                                             const standin::compare::Comparison& comparison,
                                             standin::compare::OursSide& ours,
                                             const standin::compare::Side& reference);

// The saved run each side is read at, should it be a database: --run or
// --reference-run, else the latest of --period, else the latest.
standin::compare::SavedRunChoice ours_run_choice(const ComparisonOptions& options,
                                                 const ComparedRun& ours_run);
standin::compare::SavedRunChoice reference_run_choice(const ComparisonOptions& options);

// Throws SourceError when --period is given and chooses no side's run: no
// database among `ours` and `reference` whose run is not given otherwise.
void check_period_option(const ComparisonOptions& options, const ComparedRun& ours_run,
                         const std::string& ours, const std::string& reference);

// Throws SourceError for --module with a result document as ours: it is
// settled by nothing and has no inputs to diagnose a variance with, so the
// module would be taken for nothing (and recorded as the one compared).
void check_module_option(const ComparedRun& ours_run, const standin::compare::OursSide& ours);

// --strict turned warnings down: nothing is written, exit status 2.
struct WarningsRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes each warning to standard error; under --strict, as errors, and
// throws WarningsRefused.
void give_warnings(const ComparisonOptions& options, const std::vector<std::string>& warnings);

// --decimal ,|. and --thousands .|,|' '|none, for any CSV of numbers read,
// and the format they name; throws CsvError when both name one mark.
void add_number_format_options(CLI::App& sub, std::string& decimal, std::string& thousands);
standin::compare::NumberFormat number_format_of(const std::string& decimal,
                                                const std::string& thousands);

// How the reference is read when it is a postings CSV, the columns file
// read; throws CsvError.
standin::compare::PostingsFormat postings_format(const ComparisonOptions& options);

// --xlsx FILE, of `talvo compare` and `talvo report --compare` alike.
void add_workbook_option(CLI::App& sub, std::string& file);

// The workbook of a comparison: the accepted entries as read.
standin::compare::WorkbookContents workbook_contents(const standin::compare::Settings& settings);

// Completes what `comparison` records of what was compared and how (its
// sides are filled by the comparison): the SHA-256 of the module that
// settled a run file, the files the options name with their SHA-256, every
// option as given or its default, and the program. Throws SourceError for a
// file that cannot be read again.
void record_how_compared(standin::compare::Comparison& comparison, const ComparisonOptions& given,
                         const ComparedRun& ours_run, const standin::compare::Settings& settings);

}  // namespace talvo::cli
