// Writes a generated payroll run file for the end-to-end benchmarks:
//
//   talvo_make_run LOANS [--trace] [--path NAME]... > run.json
//
// Without --path the loans take the periodic paths in turn.
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string_view>

#include "payroll_generator.h"

namespace {

using talvo::bench::Path;

// Compares with what path_name returns, so the command line accepts exactly those spellings; path
// is left untouched when none matches.
bool parse_path(std::string_view name, Path& path) {
    for (Path candidate : talvo::bench::kAllPaths) {
        if (talvo::bench::path_name(candidate) == name) {
            path = candidate;
            return true;
        }
    }
    return false;
}

int usage() {
    std::cerr << "usage: talvo_make_run LOANS [--trace] [--path NAME]...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    talvo::bench::PayrollShape shape;
    const std::string_view count{argv[1]};
    const auto parsed = std::from_chars(count.data(), count.data() + count.size(), shape.loans);
    // from_chars stops at the first character that is not a digit, so the end pointer is checked
    // too: "12x" parses as 12 but is refused, as are "-5", an overflowing count and zero.
    if (parsed.ec != std::errc{} || parsed.ptr != count.data() + count.size() || shape.loans == 0) {
        return usage();
    }
    bool paths_given = false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg{argv[i]};
        Path path{};
        if (arg == "--trace") {
            shape.trace = true;
        } else if (arg == "--path" && i + 1 < argc && parse_path(argv[i + 1], path)) {
            // The first --path drops the default mix; later ones append, so a repeated name gets a
            // larger share of the loans.
            if (!paths_given) shape.paths.clear();
            paths_given = true;
            shape.paths.push_back(path);
            ++i;
        } else {
            return usage();
        }
    }
    std::ios::sync_with_stdio(false);
    talvo::bench::write_payroll(std::cout, shape);
    std::cout.flush();
    // Flushed beforehand so that a failed write of buffered bytes shows in the stream's state and
    // gives exit status 1.
    return std::cout ? 0 : 1;
}
