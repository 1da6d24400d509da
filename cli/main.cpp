// The `talvo` command: the stand-in payroll host's command line.
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/compare_commands.h"
#include "cli/database_commands.h"
#include "cli/run_command.h"

namespace talvo::cli {

void print_error(std::string_view message) {
    std::cerr << "talvo: " << message << '\n';
}

}  // namespace talvo::cli

int main(int argc, char** argv) {
    using namespace talvo::cli;
#if defined(_WIN32)
    // Documents and run files byte for byte as on Linux: no "\r\n" for "\n"
    // and no end of input at a 0x1A byte.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    CLI::App app{"The stand-in payroll host of the TALVO loan settlement module", "talvo"};
    app.set_version_flag("--version", "talvo " TALVO_VERSION);
    app.require_subcommand(1);

    const std::vector<Command> commands {
        add_run_command(app),
#if TALVO_WITH_DATABASE  // the payroll database (SQLite), left out of the Windows build
            add_import_command(app), add_export_command(app), add_generate_command(app),
            add_results_command(app), add_compare_command(app),
#endif
    };

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& done) {  // --help, --version
        const int status = app.exit(done);
        if (!std::cout.flush()) {
            print_error("cannot write standard output");
            return kExitFailure;
        }
        return status;
    } catch (const CLI::ParseError& error) {
        const std::vector<std::string> unknown = app.remaining();
        const bool no_command = app.get_subcommands().empty();
        if (no_command && !unknown.empty()) {
            const std::string& first = unknown.front();
            print_error((first.rfind('-', 0) == 0 ? "unknown option: " : "unknown command: ") +
                        first);
        } else {
            print_error(error.what());
        }
        return kExitUsage;
    }
    for (const Command& command : commands) {
        if (command.subcommand->parsed()) return command.run();
    }
    return kExitUsage;
}
