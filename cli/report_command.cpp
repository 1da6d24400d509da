#include "cli/report_command.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>

#include "standin/db/results_writer.h"
#include "standin/db/sqlite.h"
#include "standin/html/review_page.h"
#include "standin/html/run_page.h"
#include "standin/run_file/run_file_reader.h"
#include "standin/settle/module_loader.h"
#include "standin/settle/settlement.h"

namespace talvo::cli {
namespace {

namespace html = standin::html;

struct ReportOptions {
    std::string html;
    std::string source;
    unsigned threads = 1;
    std::string module;
    std::int64_t run = 0;  // 0: the latest
    std::string compare;
    std::int64_t reference_run = 0;
    std::string map;
    std::string accepted;
};

struct PageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string utc_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return {text, n};
}

// The page of a run file settled now.
html::ReviewPage run_file_page(const ReportOptions& options) {
    standin::RunFile run = standin::read_run_file(options.source);
    const standin::Module module{options.module.empty() ? standin::Module::default_path()
                                                        : options.module};
    html::SideFacts facts = html::run_facts(run.data);
    facts.title = "Run";
    facts.source = options.source;
    facts.module_hash = standin::db::module_fingerprint(module.path());
    facts.settled_at = utc_now() + " (now)";
    const auto threads = static_cast<unsigned>(
        std::clamp<std::size_t>(run.loans.size(), 1, std::max(options.threads, 1u)));
    html::RunPageBuilder builder{run.data};
    standin::RunFileLoanSource source{std::move(run.loans)};
    standin::settle_each(
        run.data, source, module.procedure(), threads,
        [&](standin::CallResult&& call) { builder.add(call); }, standin::ServiceLog::Dropped);
    return std::move(builder).finish(std::move(facts));
}

// Writes the page beside OUT first and renames it over OUT, so that a failed
// write never leaves half a page, nor destroys the page that was there.
void write_page(const html::ReviewPage& page, const std::string& path) {
    std::ostringstream text;
    html::write_review_page(page, text);
    const std::string bytes = std::move(text).str();
    const std::string partial = path + ".partial-" + std::to_string(::getpid());
    std::FILE* file = std::fopen(partial.c_str(), "wx");
    if (file == nullptr) {
        throw PageError{path + ": cannot write: " + std::strerror(errno)};
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int write_errno = errno;
    const bool closed = std::fclose(file) == 0;
    std::error_code renamed;
    if (written && closed) std::filesystem::rename(partial, path, renamed);
    if (!written || !closed || renamed) {
        std::remove(partial.c_str());
        const std::string why = renamed ? renamed.message() : std::strerror(write_errno);
        throw PageError{path + ": cannot write: " + why};
    }
}

bool same_file(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

int report(const ReportOptions& options) {
    if (same_file(options.html, options.source) ||
        (!options.compare.empty() && same_file(options.html, options.compare))) {
        print_error(options.html + ": is an input of the page; name another file for --html");
        return kExitUsage;
    }
    if (!options.compare.empty()) {
        print_error("--compare: not available in this build yet");
        return kExitUsage;
    }
    if (standin::db::has_sqlite_header(options.source)) {
        print_error(options.source + ": a database; this build makes the page of a run file only");
        return kExitUsage;
    }
    return exit_status_of<standin::RunFileError>([&] {
        write_page(run_file_page(options), options.html);
        return kExitSuccess;
    });
}

}  // namespace

Command add_report_command(CLI::App& app) {
    auto options = std::make_shared<ReportOptions>();
    CLI::App* sub = app.add_subcommand(
        "report",
        "Write the review page (one self-contained HTML file) of a run or a parallel run");
    sub->add_option("--html", options->html, "Write the page to OUT.html")
        ->type_name("OUT.html")
        ->required()
        ->check(not_empty());
    sub->add_option("--threads", options->threads, "Settle a run file on N threads (default 1)")
        ->type_name("N")
        ->check(at_least_one());
    sub->add_option("--module", options->module,
                    "The module to load (default: the one beside this program)")
        ->type_name("PATH")
        ->check(not_empty());
    sub->add_option("SOURCE", options->source,
                    "A run file (settled now), a database (a saved run) or a result document")
        ->required()
        ->check(not_empty());
    return {sub, [options] { return report(*options); }};
}

}  // namespace talvo::cli
