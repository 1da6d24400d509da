// The `talvo` command: the stand-in payroll host's command line.
#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/database_commands.h"
#include "cli/run_command.h"

namespace talvo::cli {

void print_error(std::string_view message) {
    std::cerr << "talvo: " << message << '\n';
}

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

}  // namespace

}  // namespace talvo::cli

int main(int argc, char** argv) {
    using namespace talvo::cli;
#if !defined(_WIN32)
    hold_standard_streams();
#endif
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
        if (!command.subcommand->parsed()) continue;
        const int status = command.run();
        // Whatever a command wrote to standard output must have got there.
        if (status == kExitSuccess && !std::cout.flush()) {
            print_error("cannot write standard output");
            return kExitFailure;
        }
        return status;
    }
    return kExitUsage;
}
