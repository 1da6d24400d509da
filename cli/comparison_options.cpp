#include "cli/comparison_options.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include "standin/compare/postings_csv.h"

namespace talvo::cli {
namespace {

namespace compare = standin::compare;

std::optional<double> amount_of(const std::string& value) {
    double number = 0;
    const char* end = value.data() + value.size();
    const auto read = std::from_chars(value.data(), end, number);
    if (read.ec != std::errc{} || read.ptr != end || !std::isfinite(number) || number < 0) {
        return std::nullopt;
    }
    return number;
}

// An amount option: a finite number of at least 0.
const CLI::Validator kAmount{[](const std::string& value) {
                                 return amount_of(value) ? std::string{}
                                                         : "must be a number of at least 0";
                             },
                             "", ""};

}  // namespace

std::vector<std::string> ComparisonOptions::input_files() const {
    return {map_file, accepted_file};
}

bool ComparisonOptions::any_given() const {
    return reference_run > 0 || !map_file.empty() || !tolerance.empty() || !rounding.empty() ||
           !accepted_file.empty();
}

void add_comparison_options(CLI::App& sub, ComparisonOptions& options) {
    sub.add_option("--reference-run", options.reference_run,
                   "The saved run of REFERENCE, a database (default: its latest)")
        ->type_name("N")
        ->check(at_least_one());
    sub.add_option("--map", options.map_file,
                   "CSV reference,ours: the reference's concept codes as ours")
        ->type_name("FILE")
        ->check(not_empty());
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
}

compare::Settings comparison_settings(const ComparisonOptions& options) {
    compare::Settings settings;
    if (!options.tolerance.empty()) settings.tolerance = amount_of(options.tolerance).value();
    if (!options.rounding.empty()) settings.rounding = amount_of(options.rounding).value();
    if (!options.map_file.empty()) {
        settings.concept_map = compare::read_concept_map(options.map_file);
    }
    if (!options.accepted_file.empty()) {
        settings.accepted = compare::read_accepted(options.accepted_file);
    }
    return settings;
}

}  // namespace talvo::cli
