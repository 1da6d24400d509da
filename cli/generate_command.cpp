// `talvo generate`: a synthetic payroll database of any size.
#include <cstdint>
#include <memory>
#include <string>

#include "cli/database_commands.h"
#include "standin/db/payroll_generator.h"

namespace talvo::cli {
namespace {

struct GenerateOptions {
    // The 0 never reaches generate: --loans is required and checked to be at least 1.
    std::int64_t loans = 0;
    std::uint64_t seed = 1;
    std::string database;
};

// Success needs both the database and its summary line. An interruption comes out of the work as
// an exception, which database_status_of turns into the signal's exit status.
int generate(const GenerateOptions& options) {
    namespace db = standin::db;
    // Declared outside the work, so that it is still in place while database_status_of handles an
    // interruption and reports it.
    const db::InterruptionGuard guard{"talvo: interrupted again: " + options.database +
                                      " was not created\n"};
    return database_status_of([&] {
        // Once this returns, the database stays. If the summary then cannot be written, the status
        // is kExitFailure, but the message adds that the database was created, so that nobody
        // takes the failure to mean it is absent.
        const db::NewDatabaseSummary made =
            db::generate_payroll(options.database, options.loans, options.seed);
        // The codes are what `run --period` and `--payroll-type` take.
        return write_output("generated " + options.database + ": " + std::to_string(made.loans) +
                                " loans, " + std::to_string(made.concepts) + " concepts, " +
                                std::to_string(made.balances) + " balances; period " + made.period +
                                ", payroll type " + made.payroll_type + "\n",
                            options.database + " was created")
                   ? kExitSuccess
                   : kExitFailure;
    });
}

}  // namespace

Command add_generate_command(CLI::App& app) {
    // Shared with the callback, because parsing fills these fields only after this function has
    // returned.
    auto options = std::make_shared<GenerateOptions>();
    CLI::App* sub = app.add_subcommand("generate", "Create a synthetic payroll database");
    sub->add_option("--loans", options->loans, "How many loans")
        ->type_name("N")
        ->required()
        ->check(at_least_one());
    sub->add_option("--seed", options->seed, "Seed of the generator (default 1)")
        ->type_name("S")
        ->check(any_unsigned());
    sub->add_option("DB", options->database, "The database to create; it must not exist")
        ->required()
        ->check(not_empty());
    return {sub, [options] { return generate(*options); }};
}

}  // namespace talvo::cli
