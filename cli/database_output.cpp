/*
 * Writes finished text to standard output and reports whether flushing it succeeded, and registers
 * the --date-format option, accepting four spellings, for the commands that handle CSV tables.
 */
#include <iostream>
#include <string>

#include "cli/database_commands.h"

namespace talvo::cli {

bool write_output(const std::string& text, const std::string& done) {
    std::cout << text;
    return flushed_standard_output(done);
}

void add_date_format_option(CLI::App& sub, std::string& date_format) {
    sub.add_option("--date-format", date_format,
                   "With --csv: how dates are written (default YYYY-MM-DD)")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"YYYY-MM-DD", "DD.MM.YYYY", "DD/MM/YYYY", "YYYYMMDD"}));
}

}  // namespace talvo::cli
