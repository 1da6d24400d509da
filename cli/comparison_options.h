// The options that decide how a comparison classes its postings. `talvo
// compare` and `talvo report --compare` register them through one helper and
// build their settings through one function, so the same command line gives
// the same classes in every output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/command.h"
#include "standin/compare/comparison.h"

namespace talvo::cli {

struct ComparisonOptions {
    std::int64_t reference_run = 0;  // 0: the latest
    std::string map_file;
    std::string tolerance;  // empty: the default, 0
    std::string rounding;   // empty: the default, 1
    std::string accepted_file;

    // The files the options name, for the checks that no output replaces one.
    std::vector<std::string> input_files() const;
    // Whether any of them was given (`report` takes them only with --compare).
    bool any_given() const;
};

// --reference-run, --map, --tolerance, --rounding and --accepted on `sub`.
void add_comparison_options(CLI::App& sub, ComparisonOptions& options);

// The settings of a comparison: the amounts, and the map and accepted files read.
standin::compare::Settings comparison_settings(const ComparisonOptions& options);

}  // namespace talvo::cli
