/*
 * Checks option text and reports trouble for the commands. CLI11 runs the validators on the text
 * as typed, before converting it, so a number too large for its type is refused here and its range
 * told. Three of them share one digit test and differ in their upper bound and in whether 0
 * passes; the fourth refuses only an empty text. The remaining helpers find the module's path,
 * print a message to standard error and make sure that standard output was written.
 */
#include <algorithm>
#include <iostream>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "standin/settle/module_loader.h"

namespace talvo::cli {
namespace {

// True when `value` is decimal digits, without leading zeros (CLI11 reads
// "010" as octal 8), whose number is at most `most`: CLI11 would take a larger
// one as the largest its type holds.
bool whole_number_up_to(const std::string& value, std::string_view most) {
    // A sign, a space or a decimal point counts as a non-digit, so "-1" and "+5" fail here.
    if (value.empty() || value.find_first_not_of("0123456789") != value.npos) return false;
    if (value.size() > 1 && value[0] == '0') return false;
    // Without leading zeros, texts of equal length order as their numbers do, so nothing is
    // converted and nothing can overflow. Against 4294967295, "999999999" passes by having nine
    // digits, while "4294967296" has ten and is refused at its last digit.
    return value.size() < most.size() || (value.size() == most.size() && value <= most);
}

constexpr std::string_view kInt64Max = "9223372036854775807";
constexpr std::string_view kUint32Max = "4294967295";  // a thread count's type
constexpr std::string_view kUint64Max = "18446744073709551615";

// To CLI11 an empty result means the value is accepted; any other text is the error it reports.
const CLI::Validator kAtLeastOne{[](const std::string& value) {
                                     return whole_number_up_to(value, kInt64Max) && value != "0"
                                                ? std::string{}
                                                : "must be a whole number from 1 to " +
                                                      std::string{kInt64Max} +
                                                      " (no leading zeros)";
                                 },
                                 "", ""};

const CLI::Validator kThreadCount{[](const std::string& value) {
                                      return whole_number_up_to(value, kUint32Max) && value != "0"
                                                 ? std::string{}
                                                 : "must be a whole number from 1 to " +
                                                       std::string{kUint32Max} +
                                                       " (no leading zeros)";
                                  },
                                  "", ""};

const CLI::Validator kAnyUnsigned{[](const std::string& value) {
                                      return whole_number_up_to(value, kUint64Max)
                                                 ? std::string{}
                                                 : "must be a whole number from 0 to " +
                                                       std::string{kUint64Max} +
                                                       " (no leading zeros)";
                                  },
                                  "", ""};

const CLI::Validator kNotEmpty{[](const std::string& value) {
                                   return value.empty() ? std::string{"must not be empty"}
                                                        : std::string{};
                               },
                               "", ""};

}  // namespace

const CLI::Validator& at_least_one() {
    return kAtLeastOne;
}

const CLI::Validator& thread_count_option() {
    return kThreadCount;
}

const CLI::Validator& any_unsigned() {
    return kAnyUnsigned;
}

const CLI::Validator& not_empty() {
    return kNotEmpty;
}

std::string module_to_load(const std::string& module_option) {
    if (!module_option.empty()) return module_option;
    try {
        return standin::Module::default_path();
    } catch (const standin::ModuleError&) {
        // Without a default path the result is empty, and input_named_by skips empty names, so
        // outputs can still be checked against the other inputs.
        return {};
    }
}

void print_error(std::string_view message) {
    std::cerr << "talvo: " << message << '\n';
}

bool flushed_standard_output(const std::string& done) {
    // A write that failed earlier leaves the stream failed, so this also catches output lost
    // before the flush.
    if (std::cout.flush()) return true;
    print_error(done.empty() ? "cannot write standard output"
                             : "cannot write standard output; " + done + " all the same");
    return false;
}

}  // namespace talvo::cli
