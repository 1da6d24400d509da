// `talvo generate`: a synthetic payroll database of any size.
#include <cstdint>
#include <memory>
#include <string>

#include "cli/database_commands.h"
#include "standin/db/payroll_generator.h"
#include "standin/db/sqlite.h"

namespace talvo::cli {
namespace {

struct GenerateOptions {
    std::int64_t loans = 0;
    std::uint64_t seed = 1;
    std::string database;
};

int generate(const GenerateOptions& options) {
    return exit_status_of<standin::db::BadDatabase>([&] {
        standin::db::generate_payroll(options.database, options.loans, options.seed);
        return kExitSuccess;
    });
}

}  // namespace

Command add_generate_command(CLI::App& app) {
    auto options = std::make_shared<GenerateOptions>();
    CLI::App* sub = app.add_subcommand("generate", "Create a synthetic payroll database");
    sub->add_option("--loans", options->loans, "How many loans")
        ->type_name("N")
        ->required()
        ->check(at_least_one());
    sub->add_option("--seed", options->seed, "Seed of the generator (default 1)")->type_name("S");
    sub->add_option("DB", options->database, "The database to create; it must not exist")
        ->required()
        ->check(not_empty());
    return {sub, [options] { return generate(*options); }};
}

}  // namespace talvo::cli
