#include "cli/run_command.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "standin/module_loader.h"
#include "standin/report.h"
#include "standin/result_json.h"
#include "standin/run_file_reader.h"
#include "standin/settlement.h"
#include "standin/trace_output.h"

namespace talvo::cli {
namespace {

struct RunOptions {
    std::string run_file;
    bool json = false;
    unsigned threads = 1;
    std::string trace_file;
    std::string module;
};

// Settles a run that has been read. Everything that can fail, the trace
// file included, happens before the first byte goes to standard output.
int settle_and_show(const RunOptions& options, standin::RunFile run) {
    const standin::Module module{options.module.empty() ? standin::Module::default_path()
                                                        : options.module};
    std::optional<standin::TraceOutput> trace;
    if (!options.trace_file.empty()) trace.emplace(options.trace_file);

    const auto loans = std::max<std::size_t>(run.loans.size(), 1);
    const auto threads = static_cast<unsigned>(std::min<std::size_t>(options.threads, loans));
    standin::RunFileLoanSource source{std::move(run.loans)};
    // Only the result document shows the service calls.
    const standin::RunResult result =
        standin::settle(run.data, source, module.procedure(), threads,
                        options.json ? standin::ServiceLog::Kept : standin::ServiceLog::Dropped);

    if (trace) trace->append(standin::trace_file_text(result));
    if (options.json) {
        standin::write_result_json(result, std::cout);
    } else {
        standin::write_report(result, std::cout);
    }
    std::cout.flush();
    if (!std::cout) {
        print_error("cannot write standard output");
        return kExitFailure;
    }
    return kExitSuccess;
}

int run(const RunOptions& options) {
    std::optional<standin::RunFile> run;
    try {
        run = standin::read_run_file(options.run_file);
    } catch (const standin::RunFileError& error) {
        print_error(error.what());
        return kExitUsage;
    }
    try {
        return settle_and_show(options, std::move(*run));
    } catch (const std::exception& error) {
        print_error(error.what());
        return kExitFailure;
    }
}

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

Command add_run_command(CLI::App& app) {
    auto options = std::make_shared<RunOptions>();
    CLI::App* sub = app.add_subcommand("run", "Settle a payroll run file, one call per loan");
    sub->add_flag("--json", options->json, "Write the result document (JSON) instead of a report");
    sub->add_option("--threads", options->threads, "Settle on N threads at once (default 1)")
        ->type_name("N")
        ->check(kAtLeastOne);
    sub->add_option("--trace", options->trace_file, "Also append every trace line to FILE")
        ->type_name("FILE")
        ->check(kNotEmpty);
    sub->add_option("--module", options->module,
                    "The module to load (default: libtalvo.so beside this program)")
        ->type_name("PATH")
        ->check(kNotEmpty);
    sub->add_option("RUN.json", options->run_file, "The payroll run file; - reads standard input")
        ->required();
    return {sub, [options] { return run(*options); }};
}

}  // namespace talvo::cli
