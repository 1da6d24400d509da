#include <string>

#include "cli/command.h"

namespace talvo::cli {
namespace {

const CLI::Validator kAtLeastOne{
    [](const std::string& value) {
        const bool digits = !value.empty() && value.find_first_not_of("0123456789") == value.npos;
        return digits && value.find_first_not_of('0') != value.npos
                   ? std::string{}
                   : std::string{"must be a whole number of at least 1"};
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

const CLI::Validator& not_empty() {
    return kNotEmpty;
}

}  // namespace talvo::cli
