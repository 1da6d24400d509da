// The `talvo` command: the stand-in payroll host's command line.
#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cli/compare_commands.h"
#include "cli/database_commands.h"
#include "cli/report_command.h"
#include "cli/run_command.h"
#include "standin/settle/closest_name.h"

namespace talvo::cli {
namespace {

#if !defined(_WIN32)
// A standard stream that is closed at start would be reused by the next file
// opened (a trace file, a database) and the output meant for the stream would
// go into that file. Each closed one is taken by /dev/null, read-only, so
// that writing standard output still fails as it should.
void hold_standard_streams() noexcept {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int held = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}
#endif

std::string command_list(const std::vector<Command>& commands) {
    std::string list;
    for (const Command& command : commands) {
        if (!list.empty()) list += ", ";
        list += command.subcommand->get_name();
    }
    return "commands: " + list + "; see talvo --help";
}

std::string suggestion(std::string_view word, const std::vector<std::string>& known) {
    const std::optional<std::string> closest = talvo::standin::closest_name(word, known);
    return closest ? " (did you mean " + *closest + "?)" : "";
}

// The long options of `app`, as typed ("--trace"), help included.
std::vector<std::string> long_options(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
    return names;
}

// What the user got wrong, in words: a missing or unknown command, an unknown
// option with the one it is closest to, or CLI11's own message.
std::string usage_message(const CLI::App& app, const std::vector<Command>& commands,
                          const CLI::ParseError& error) {
    const std::vector<CLI::App*> parsed = app.get_subcommands();
    const CLI::App& where = parsed.empty() ? app : *parsed.front();
    for (const std::string& arg : where.remaining()) {
        if (arg.size() < 2 || arg[0] != '-' || arg == "--") continue;
        const std::string option = arg.substr(0, arg.find('='));
        const std::string scope = parsed.empty() ? "" : where.get_name() + ": ";
        return scope + "unknown option " + option + suggestion(option, long_options(where)) +
               "; see talvo " + (parsed.empty() ? "" : where.get_name() + " ") + "--help";
    }
    if (parsed.empty()) {
        const std::vector<std::string> unknown = app.remaining();
        if (unknown.empty()) return "no command given; " + command_list(commands);
        std::vector<std::string> names;
        for (const Command& command : commands) names.push_back(command.subcommand->get_name());
        return "unknown command " + unknown.front() + suggestion(unknown.front(), names) + "; " +
               command_list(commands);
    }
    return error.what();
}

}  // namespace

// Parses the command line and runs the command it names: its exit status.
int parse_and_run(int argc, char** argv) {
    CLI::App app{"The stand-in payroll host of the TALVO loan settlement module", "talvo"};
    app.set_version_flag("--version", "talvo " TALVO_VERSION);
    app.require_subcommand(1);

    const std::vector<Command> commands {
        add_run_command(app),
#if TALVO_WITH_DATABASE  // the payroll database (SQLite), left out of the Windows build
            add_import_command(app), add_export_command(app), add_generate_command(app),
            add_runs_command(app), add_results_command(app), add_compare_command(app),
            add_cycles_command(app), add_report_command(app),
#endif
    };

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {  // --help, --version
        const int status = app.exit(done);
        if (!flushed_standard_output()) {
            return kExitFailure;
        }
        return status;
    } catch (const CLI::ParseError& error) {
        print_error(usage_message(app, commands, error));
        return kExitUsage;
    }
    for (const Command& command : commands) {
        if (!command.subcommand->parsed()) continue;
        const int status = command.run();
        // Whatever a command wrote to standard output must have got there.
        if (status == kExitSuccess && !flushed_standard_output()) {
            return kExitFailure;
        }
        return status;
    }
    return kExitUsage;
}

}  // namespace talvo::cli

int main(int argc, char** argv) {
    using namespace talvo::cli;
    // Every command catches what it throws; what the command line itself
    // throws (out of memory) is one message too, not an abort.
    try {
#if !defined(_WIN32)
        hold_standard_streams();
        // A file-size limit reached is a write that fails (EFBIG), told and
        // cleaned up as a full disk is, not a signal that ends the command
        // between its writes.
        std::signal(SIGXFSZ, SIG_IGN);
        // So is a pipe no one reads any more (`talvo run x.json | head -c1`):
        // the write fails (EPIPE) and is told, and a trace file already
        // staged is put back, where the signal ended the run unheard.
        std::signal(SIGPIPE, SIG_IGN);
#endif
#if defined(_WIN32)
        // Documents and run files byte for byte as on Linux: no "\r\n" for "\n"
        // and no end of input at a 0x1A byte.
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stdin), _O_BINARY);
        // "/?" is how help is asked for on Windows.
        std::vector<char*> args(argv, argv + argc);
        static char help[] = "--help";
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (std::string_view{args[i]} == "/?") args[i] = help;
        }
        argv = args.data();
#endif
        return parse_and_run(argc, argv);
    } catch (const std::exception& error) {
        print_error(error.what());
        return kExitFailure;
    }
}
