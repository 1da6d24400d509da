// A subcommand of `talvo`: it declares its options on its own CLI11
// subcommand, and runs once the command line has been parsed.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "standin/settle/module_loader.h"

namespace talvo::cli {

// Exit statuses of every subcommand.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Command {
    CLI::App* subcommand;
    std::function<int()> run;  // the exit status
};

// Option checks the subcommands share.
const CLI::Validator& at_least_one();         // a whole number from 1 to INT64_MAX
const CLI::Validator& thread_count_option();  // a whole number from 1 to UINT32_MAX
const CLI::Validator& any_unsigned();         // a whole number from 0 to UINT64_MAX
const CLI::Validator& not_empty();

// The module a command loads: `--module`'s value, else the one beside this
// program; empty when none can be found (loading it then says why).
std::string module_to_load(const std::string& module_option);

// Writes "talvo: <message>" and a newline to standard error.
void print_error(std::string_view message);

// Flushes standard output; when what was written to it did not all get there,
// says so, with what was `done` all the same, and gives false.
bool flushed_standard_output(const std::string& done = {});

namespace detail {
template <typename Work>
int usage_checked(Work& work) {
    return work();
}
template <typename UsageError, typename... More, typename Work>
int usage_checked(Work& work) {
    try {
        return usage_checked<More...>(work);
    } catch (const UsageError& error) {
        print_error(error.what());
        return kExitUsage;
    }
}
}  // namespace detail

// Runs `work` for its exit status. An exception of one of `UsageErrors` (input
// that cannot be used) gives one message and kExitUsage; any other gives one
// message and kExitFailure.
template <typename... UsageErrors, typename Work>
int exit_status_of(Work&& work) {
    try {
        return detail::usage_checked<UsageErrors...>(work);
    } catch (const std::exception& error) {
        print_error(error.what());
        return kExitFailure;
    }
}

}  // namespace talvo::cli
