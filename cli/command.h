// A subcommand of `talvo`: it declares its options on its own CLI11
// subcommand, and runs once the command line has been parsed.
#pragma once

#include <functional>
#include <string_view>

#include <CLI/CLI.hpp>

namespace talvo::cli {

// Exit statuses of every subcommand.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Command {
    CLI::App* subcommand;
    std::function<int()> run;  // the exit status
};

// Writes "talvo: <message>" and a newline to standard error.
void print_error(std::string_view message);

}  // namespace talvo::cli
