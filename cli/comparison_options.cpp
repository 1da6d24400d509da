/*
 * Registers the options of a comparison on a CLI11 subcommand, then turns the parsed values into
 * what the comparison takes: settings, CSV reading format and the choice of saved run for either
 * side. The values pass through ComparisonOptions, where an empty string, a run of 0 or an empty
 * optional means the option was not given. Checks that need only the command line can run before
 * the sides are read; those on the module and the warnings need the sides, and the warnings the
 * finished comparison too. At the end the options, given or defaulted, are recorded in the
 * comparison itself, with digests of the files used.
 */
#include "cli/comparison_options.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include "standin/compare/exported_numbers.h"
#include "standin/compare/postings_csv.h"
#include "standin/compare/rows_of_no_loan.h"
#include "standin/run_file/run_file_values.h"

namespace talvo::cli {
namespace {

namespace compare = standin::compare;

// An amount option's value as a CSV amount is read (1e-400 is 0), or why
// it is none.
std::optional<double> amount_of(const std::string& value, std::string* problem = nullptr) {
    // The range is tested before the missing value, so that a number too large gets its own
    // message instead of being called no number.
    const compare::DecimalReal real = compare::read_decimal_real(value);
    // Gives std::nullopt, which converts to the empty result, so each refusal is a single return.
    // The reason is stored only for a caller that passed `problem`; comparison_settings passes
    // none.
    const auto fail = [&](const char* why) {
        if (problem != nullptr) *problem = why;
        return std::nullopt;
    };
    if (real.beyond) return fail("is beyond the range of a real");
    if (!real.value) return fail("must be a number of at least 0");
    // Only values below zero are refused, so 0 is a valid tolerance and asks for exact equality.
    if (*real.value < 0) return fail("must be at least 0");
    return *real.value;
}

// An amount option: a finite number of at least 0.
const CLI::Validator kAmount{[](const std::string& value) {
                                 // CLI11 takes the string a validator returns as its error
                                 // message, and an empty one as acceptance. `problem` is still
                                 // empty after a good amount, so it can be returned as it is.
                                 std::string problem;
                                 amount_of(value, &problem);
                                 return problem;
                             },
                             "", ""};

// How a postings CSV reference is written, as its system exports it.
void add_postings_csv_options(CLI::App& sub, ComparisonOptions& options) {
    sub.add_option("--columns", options.columns_file,
                   "CSV field,column: the reference's column for each of loan, concept, amount, "
                   "employee and period, by heading (by position from 1 with --no-header)")
        ->type_name("FILE")
        ->check(not_empty());
    sub.add_flag("--no-header", options.no_header,
                 "The reference CSV has no header row: its columns are found by --columns");
    // The two marks have a function of their own that takes plain strings, so it can serve a
    // subcommand that has no ComparisonOptions.
    add_number_format_options(sub, options.decimal, options.thousands);
    sub.add_option("--reference-period", options.reference_period,
                   "Compare only the reference rows of this period (its period column, "
                   "named by --columns); otherwise every row must be of our run's period")
        ->type_name("VALUE")
        ->check(not_empty());
}

// "ref.csv: 3 rows of the reference are of 2 loans that ours neither has nor
// posts (pay.db, run 3): "Z-1", "Z-2""
std::optional<std::string> rows_of_no_loan_warning(const compare::Comparison& comparison,
                                                   compare::OursSide& ours,
                                                   const compare::Side& reference,
                                                   const compare::LoanKey& key) {
    // Dereferences `ours.inputs` without a test: the caller must have checked that our side has
    // inputs, as comparison_warnings does.
    const compare::RowsOfNoLoan found =
        compare::reference_rows_of_no_loan(comparison, reference, *ours.inputs, key);
    if (found.rows == 0) return std::nullopt;
    std::string our_run = ours.side.path();
    // A run number is named only when there is one, so a side without a saved run is shown by its
    // path alone.
    if (ours.side.run_id() > 0) our_run += ", run " + std::to_string(ours.side.run_id());
    std::string warning = reference.path() + ": " + std::to_string(found.rows) +
                          (found.rows == 1 ? " row" : " rows") + " of the reference " +
                          (found.rows == 1 ? "is" : "are") + " of " +
                          (found.loans == 1 ? "a loan" : std::to_string(found.loans) + " loans") +
                          " that ours neither has nor posts (" + our_run + "): ";
    for (std::size_t i = 0; i < found.first_loans.size(); ++i) {
        if (i > 0) warning += ", ";
        warning += standin::quoted_text(found.first_loans[i]);
    }
    // `first_loans` may hold fewer loans than were counted: with 5 loans found and 3 listed, the
    // warning ends in "and 2 more". The size is cast to a signed type so that the subtraction is
    // not done in unsigned arithmetic.
    const auto more = found.loans - static_cast<std::int64_t>(found.first_loans.size());
    if (more > 0) warning += " and " + std::to_string(more) + " more";
    return warning;
}

// A warning for each database side whose latest run was taken (neither
// --run nor --period chose it) and is of another period than the other
// side: a run is never compared with another period's reference without a word.
std::vector<std::string> period_warnings(const ComparisonOptions& options,
                                         const ComparedRun& ours_run, const compare::Side& ours,
                                         const compare::Side& reference) {
    std::vector<std::string> warnings;
    // Written once for both directions: `taken` is the side whose run may have been picked
    // unasked, `other` the one it is measured against, and `run_option` the option that would
    // choose a run for `taken`.
    const auto check = [&](const compare::Side& taken, const compare::SavedRunChoice& choice,
                           const compare::Side& other, const char* other_name,
                           const char* run_option) {
        if (taken.kind() != compare::SourceKind::Database || !choice.latest()) return;
        // When same_period cannot tell, its empty result counts as the same period, so the warning
        // is given only for a difference that is known.
        if (compare::same_period(taken, other).value_or(true)) return;
        warnings.push_back(
            taken.path() + ": the latest run (run " + std::to_string(taken.run_id()) + ") is of " +
            compare::period_description(taken.facts()) + ", but " + other_name + ", " +
            other.description() + ", is of " + compare::period_description(other.facts()) +
            "; --period or " + run_option + " chooses the run to compare");
    };
    check(ours, ours_run_choice(options, ours_run), reference, "the reference", "--run");
    // Both taken as their latest: one warning names both.
    if (warnings.empty()) {
        check(reference, reference_run_choice(options), ours, "ours", "--reference-run");
    }
    return warnings;
}

}  // namespace

std::vector<std::string> ComparisonOptions::input_files() const {
    // An option not given leaves an empty name in the list, so there are three entries whatever
    // was named, and a caller must expect empty ones.
    return {map_file, accepted_file, columns_file};
}

bool ComparisonOptions::any_given() const {
    // Relies on the unset value of each option: 0 for the run, which at_least_one keeps a user
    // from giving, empty text or list, or an optional without a value. `strict` is not among the
    // options counted.
    return reference_run > 0 || !map_file.empty() || !tolerance.empty() || !rounding.empty() ||
           !accepted_file.empty() || !columns_file.empty() || no_header || !decimal.empty() ||
           !thousands.empty() || !loan_key.empty() || reference_period.has_value() ||
           period.has_value();
}

// CLI11 keeps references to the fields and writes them when the command line is parsed, so
// `options` must stay at its address until then. The compare command holds it in a shared_ptr that
// its run function also captures.
void add_comparison_options(CLI::App& sub, ComparisonOptions& options) {
    sub.add_option("--reference-run", options.reference_run,
                   "The saved run of REFERENCE, a database (default: its latest)")
        ->type_name("N")
        ->check(at_least_one());
    sub.add_option("--period", options.period,
                   "Compare the latest saved run of period CODE of a database side (one whose "
                   "run --run or --reference-run does not give)")
        ->type_name("CODE")
        ->check(not_empty());
    sub.add_option("--map", options.map_file,
                   "CSV reference,ours: the reference's concept codes as ours")
        ->type_name("FILE")
        ->check(not_empty());
    // Kept as text, so that an empty string can mean "not given" and leave the default of Settings
    // in place. kAmount has already refused bad text by the time comparison_settings converts it.
    sub.add_option("--tolerance", options.tolerance,
                   "Amounts at most X apart are matched (default 0)")
        ->type_name("X")
        ->check(kAmount);
    sub.add_option("--rounding", options.rounding,
                   "Amounts at most X apart are a rounding variance (default 1)")
        ->type_name("X")
        ->check(kAmount);
    sub.add_option("--accepted", options.accepted_file,
                   "CSV loan,concept,reason: known variances, which do not fail the comparison")
        ->type_name("FILE")
        ->check(not_empty());
    // The delimiter splits one argument into several entries, each checked against the set:
    // `strip-zeros,upper` gives two, and an unknown name among them is refused.
    sub.add_option("--loan-key", options.loan_key,
                   "Match loan numbers of both sides after: strip-zeros (leading zeros "
                   "dropped), upper (letters in upper case); blanks around are always dropped")
        ->type_name("NORMALISATION,...")
        ->delimiter(',')
        ->check(CLI::IsMember({"strip-zeros", "upper"}));
    add_postings_csv_options(sub, options);
    sub.add_flag("--strict", options.strict,
                 "Fail (exit 2, nothing written) on any warning, such as an acceptance "
                 "without a difference");
}

// A run number wins over --period: with `--run 3 --period P` the choice is run 3 and no period.
// With neither, both parts are empty, which period_warnings treats as the latest run having been
// taken.
compare::SavedRunChoice ours_run_choice(const ComparisonOptions& options,
                                        const ComparedRun& ours_run) {
    if (ours_run.run > 0) return {ours_run.run, std::nullopt};
    return {std::nullopt, options.period};
}

// The same rule for the other side. --period is shared, so one code can choose the run of both
// databases, while --reference-run exempts the reference from it.
compare::SavedRunChoice reference_run_choice(const ComparisonOptions& options) {
    if (options.reference_run > 0) return {options.reference_run, std::nullopt};
    return {std::nullopt, options.period};
}

// Refuses a --period that would have no effect, rather than ignoring it. For example, `--run 3
// --period P` against a postings CSV fails: our run is fixed by its number and the reference is no
// database.
void check_period_option(const ComparisonOptions& options, const ComparedRun& ours_run,
                         const std::string& ours, const std::string& reference) {
    if (!options.period) return;
    const auto chosen_by_period = [](const std::string& path, const compare::SavedRunChoice& run) {
        // `run.period` is already empty when a run number was given, so testing it covers that
        // case, and the kind of the file is asked for only when the period could matter.
        return run.period && compare::file_kind(path) == compare::FileKind::Database;
    };
    if (chosen_by_period(ours, ours_run_choice(options, ours_run)) ||
        chosen_by_period(reference, reference_run_choice(options))) {
        return;
    }
    throw compare::SourceError{"--period " + standin::quoted_text(*options.period) +
                               " chooses no run: neither side is a database whose run "
                               "--run or --reference-run does not give"};
}

// Needs our side already read, since the kind is taken from it. Without --module the module name
// is empty and there is nothing to refuse.
void check_module_option(const ComparedRun& ours_run, const compare::OursSide& ours) {
    if (ours_run.module.empty() || ours.side.kind() != compare::SourceKind::ResultDocument) return;
    throw compare::SourceError{ours.side.path() +
                               " is a result document: nothing is settled for it, so it takes "
                               "no --module"};
}

// Collects the warnings in a fixed order, starting with those found while our side was read, and
// prints none: give_warnings decides what becomes of them. The comparison must be finished, since
// the unused codes and unmatched acceptances are its results.
std::vector<std::string> comparison_warnings(const ComparisonOptions& options,
                                             const ComparedRun& ours_run,
                                             const compare::Settings& settings,
                                             const compare::Comparison& comparison,
                                             compare::OursSide& ours,
                                             const compare::Side& reference) {
    std::vector<std::string> warnings = ours.warnings;
    // The returned vector lives until the loop ends, so its strings can be moved out rather than
    // copied.
    for (std::string& warning : period_warnings(options, ours_run, ours.side, reference)) {
        warnings.push_back(std::move(warning));
    }
    for (const std::string& code : comparison.unused_map_codes) {
        warnings.push_back(options.map_file + ": the reference's code " +
                           standin::quoted_text(code) + " is in no posting of the reference");
    }
    for (const compare::Comparison::Unmatched& unmatched : comparison.unmatched_accepted) {
        const compare::AcceptedEntry& entry = unmatched.entry;
        std::string warning = options.accepted_file + ":" + std::to_string(entry.line) + ": loan " +
                              standin::quoted_text(entry.loan) + ", concept " +
                              standin::quoted_text(entry.concept_code) +
                              " is on neither side, so it accepts nothing";
        if (unmatched.meant) {
            warning += " (did you mean concept " + standin::quoted_text(*unmatched.meant) + "?)";
        }
        warnings.push_back(std::move(warning));
    }
    // Goes through all accepted entries, not just the matched ones, so an entry that is on neither
    // side and has no difference can give two warnings.
    for (const compare::AcceptedEntry& entry : settings.accepted) {
        if (entry.difference) continue;
        warnings.push_back(options.accepted_file + ":" + std::to_string(entry.line) + ": loan " +
                           standin::quoted_text(entry.loan) + ", concept " +
                           standin::quoted_text(entry.concept_code) +
                           " is accepted without a difference, so for any amount; give the "
                           "difference accepted (the variance CSV's)");
    }
    // Our inputs are needed to know which loans we have; without them no row can be said to be of
    // an unknown loan.
    if (ours.inputs) {
        if (auto rows = rows_of_no_loan_warning(comparison, ours, reference, settings.loan_key)) {
            warnings.push_back(std::move(*rows));
        }
    }
    return warnings;
}

// Prints all warnings before throwing, so a strict run shows everything to be put right at once.
// It must be called before any output is begun, or the message "nothing written" would be untrue;
// compare_and_write calls it ahead of staging its files and writing the report.
void give_warnings(const ComparisonOptions& options, const std::vector<std::string>& warnings) {
    if (warnings.empty()) return;
    for (const std::string& warning : warnings) {
        print_error(options.strict ? warning : "warning: " + warning);
    }
    if (options.strict) {
        throw WarningsRefused{"--strict: " + std::to_string(warnings.size()) +
                              (warnings.size() == 1 ? " warning" : " warnings") +
                              "; nothing written"};
    }
}

// Overrides a default only for an option that was given. The map and accepted files are read here,
// so an error in one of them ends the command before either side is read.
compare::Settings comparison_settings(const ComparisonOptions& options) {
    compare::Settings settings;
    // An amount given is taken as the fewest digits of its real, as postings are.
    if (!options.tolerance.empty()) {
        // value() throws on text that is no amount, so these strings must have passed kAmount at
        // parsing.
        settings.tolerance = compare::Decimal::of(amount_of(options.tolerance).value());
    }
    if (!options.rounding.empty()) {
        settings.rounding = compare::Decimal::of(amount_of(options.rounding).value());
    }
    if (!options.map_file.empty()) {
        settings.concept_map = compare::read_concept_map(options.map_file);
    }
    if (!options.accepted_file.empty()) {
        settings.accepted = compare::read_accepted(options.accepted_file);
    }
    for (const std::string& name : options.loan_key) settings.loan_key.add(name);
    return settings;
}

void add_number_format_options(CLI::App& sub, std::string& decimal, std::string& thousands) {
    sub.add_option("--decimal", decimal,
                   "The CSV's decimal mark (default: a point, or with ';' as separator a "
                   "comma too)")
        ->type_name(",|.")
        ->check(CLI::IsMember({",", "."}));
    sub.add_option("--thousands", thousands,
                   "The CSV's thousands mark: '.', ',', ' ' or none (default none)")
        ->type_name("MARK")
        ->check(CLI::IsMember({".", ",", " ", "none"}));
}

compare::NumberFormat number_format_of(const std::string& decimal, const std::string& thousands) {
    compare::NumberFormat format;
    if (!decimal.empty()) format.decimal = compare::decimal_mark_named(decimal);
    // A name that stands for no mark becomes NUL, which can equal neither of the decimal marks
    // --decimal allows and so passes the test below.
    if (!thousands.empty())
        format.thousands = compare::thousands_mark_named(thousands).value_or('\0');
    // One character in both roles would make "1,234" ambiguous, so `--decimal , --thousands ,` is
    // refused.
    if (format.decimal && *format.decimal == format.thousands) {
        throw compare::CsvError{"--decimal and --thousands are the same mark"};
    }
    return format;
}

// Settles `has_header` first, because read_postings_columns needs it to know whether the columns
// file names headings or positions. A period left empty here makes read_checked_sides check the
// reference against our period instead.
compare::PostingsFormat postings_format(const ComparisonOptions& options) {
    compare::PostingsFormat format;
    format.has_header = !options.no_header;
    if (!options.columns_file.empty()) {
        format.columns = compare::read_postings_columns(options.columns_file, format.has_header);
    } else if (options.no_header) {
        // Without a header there are no headings to find the columns by, so their positions must
        // come from a file.
        throw compare::CsvError{"--no-header needs --columns, naming each column's position"};
    }
    format.numbers = number_format_of(options.decimal, options.thousands);
    format.period = options.reference_period;
    return format;
}

void add_workbook_option(CLI::App& sub, std::string& file) {
    sub.add_option("--xlsx", file,
                   "Also write the comparison to FILE as a workbook: sheets Summary, Concepts, "
                   "Variances (continued on Variances 2, ... past a sheet's rows) and Accepted")
        ->type_name("FILE")
        ->check(not_empty());
}

// Fills in only the accepted entries; the compare command sets the rows per sheet itself
// afterwards.
compare::WorkbookContents workbook_contents(const compare::Settings& settings) {
    compare::WorkbookContents contents;
    contents.accepted = settings.accepted;
    return contents;
}

// Writes into the finished comparison, so it must run before the outputs that are made from it.
void record_how_compared(compare::Comparison& comparison, const ComparisonOptions& given,
                         const ComparedRun& ours_run, const compare::Settings& settings) {
    compare::ComparedSources& sources = comparison.sources;
    const std::string module = module_to_load(ours_run.module);
    // A run file is settled during the comparison, so its postings depend on the module; the
    // digest records which one. Other kinds of source get no digest here.
    if (sources.ours.kind == compare::kind_name(compare::SourceKind::RunFile)) {
        sources.ours.facts.module_hash = "sha256 " + compare::file_sha256(module);
    }
    for (const auto& [name, file] :
         {std::pair{"map", &given.map_file}, std::pair{"accepted", &given.accepted_file},
          std::pair{"columns", &given.columns_file}}) {
        if (!file->empty()) sources.files.push_back({name, *file, compare::file_sha256(*file)});
    }
    // Stores the value with a flag for whether the user gave it, so that a default can be told
    // from the same value typed out.
    const auto add = [&](const char* name, const std::string& value, bool as_given,
                         const char* otherwise) {
        sources.options.push_back({name, as_given ? value : otherwise, as_given});
    };
    const auto add_run = [&](const char* name, std::int64_t run) {
        add(name, std::to_string(run), run > 0, "the latest");
    };
    // With --period and no run number this still says "the latest"; the "period" entry further
    // down tells of which period.
    add_run("run", ours_run.run);
    add_run("reference run", given.reference_run);
    // The texts for options not given are written out here and not taken from `settings`, so a
    // changed default must be changed here and in the option's help as well.
    add("tolerance", settings.tolerance.text(), !given.tolerance.empty(), "0");
    add("rounding", settings.rounding.text(), !given.rounding.empty(), "1");
    add("map", given.map_file, !given.map_file.empty(), "none");
    add("accepted", given.accepted_file, !given.accepted_file.empty(), "none");
    add("loan key", settings.loan_key.description(), !given.loan_key.empty(), "as written");
    add("columns", given.columns_file, !given.columns_file.empty(), "none");
    add("header", "none", given.no_header, "the first line");
    add("decimal", given.decimal, !given.decimal.empty(), "from the separator");
    add("thousands", given.thousands, !given.thousands.empty(), "none");
    add("period", given.period.value_or(""), given.period.has_value(), "none (the latest run)");
    add("reference period", given.reference_period.value_or(""), given.reference_period.has_value(),
        "our period");
    add("strict", "yes", given.strict, "no");
    add("module", ours_run.module, !ours_run.module.empty(), "the one beside this program");
    // Joined by the compiler, so TALVO_VERSION must be defined as a string literal.
    sources.program = "talvo " TALVO_VERSION;
}

}  // namespace talvo::cli
