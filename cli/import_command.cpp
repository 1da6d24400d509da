// `talvo import`: a run file, or a folder of CSV tables, into a new payroll database.
#include <memory>
#include <string>

#include "cli/comparison_options.h"
#include "cli/database_commands.h"
#include "standin/compare/postings_csv.h"
#include "standin/db/run_file_import.h"
#include "standin/db/sqlite.h"
#include "standin/file_start.h"
#include "standin/tables/csv_tables.h"

namespace talvo::cli {
namespace {

namespace db = standin::db;
namespace tables = standin::tables;

struct ImportOptions {
    // The first positional, whatever it means: the run file normally, but the database with --csv,
    // when import_run moves it to `database`.
    std::string run_file;
    std::string database;
    db::ImportCodes codes;
    // Taken from the parser's counts, not from the codes themselves: a code given as "default"
    // would look the same as one left out.
    bool codes_given = false;
    // --csv DIR
    std::string csv_folder;
    std::string columns_file;
    std::string date_format;
    std::string decimal;
    std::string thousands;
};

// The counts and codes are those the import returned, not the options. For example: "imported
// run.json into pay.db: 120 loans, 8 concepts, 300 balances; period default, payroll type
// default".
std::string summary(const std::string& source, const std::string& database,
                    const db::NewDatabaseSummary& made) {
    return "imported " + source + " into " + database + ": " + std::to_string(made.loans) +
           " loans, " + std::to_string(made.concepts) + " concepts, " +
           std::to_string(made.balances) + " balances; period " + made.period + ", payroll type " +
           made.payroll_type + "\n";
}

// An option left empty keeps the default of the format. The number marks are passed on even when
// empty, as number_format_of takes empty marks as its own defaults.
tables::CsvTablesFormat tables_format(const ImportOptions& options) {
    tables::CsvTablesFormat format;
    if (!options.columns_file.empty()) {
        format.headings = tables::read_table_columns(options.columns_file);
    }
    if (!options.date_format.empty()) {
        // value() relies on the parser having let through only the names listed in
        // add_date_format_option. A name added there must be known to date_format_named too, or
        // this throws.
        format.dates = tables::date_format_named(options.date_format).value();
    }
    format.numbers = number_format_of(options.decimal, options.thousands);
    return format;
}

int import_tables(const ImportOptions& options) {
    // The format is built inside the guarded work, so that its CsvError, such as for --decimal and
    // --thousands naming the same mark, ends as a usage error with a message.
    return database_status_of<standin::compare::CsvError>([&] {
        const db::NewDatabaseSummary made =
            tables::import_csv_tables(options.csv_folder, options.database, tables_format(options));
        // By now the database exists and stays, even if the summary cannot be written: the exit
        // status is then a failure, and the message says that the database was created.
        return write_output(summary(options.csv_folder, options.database, made),
                            options.database + " was created")
                   ? kExitSuccess
                   : kExitFailure;
    });
}

// Takes its own copy of the options because --csv changes which field names the database. Options
// that do not fit together are refused before either import starts.
int import_run(ImportOptions options) {
    const db::InterruptionGuard guard{"talvo: interrupted again: " + options.database +
                                      " was not created\n"};
    if (!options.csv_folder.empty()) {
        // The one positional is the database.
        if (!options.database.empty()) {
            print_error("--csv DIR takes the database alone, no run file");
            return kExitUsage;
        }
        if (options.codes_given) {
            print_error(
                "--period and --payroll-type are the codes of periods.csv and "
                "payroll_types.csv with --csv");
            return kExitUsage;
        }
        // The parser puts a lone positional into the first one registered: `talvo import --csv
        // tables pay.db` arrives with "pay.db" as the run file and no database. The check above
        // must come before this move, while a filled `database` still means that two positionals
        // were given.
        options.database = options.run_file;
        if (options.database.empty()) {
            print_error("DB is required");
            return kExitUsage;
        }
        return import_tables(options);
    }
    // These options have no effect on a run file, so they are refused rather than silently
    // ignored.
    if (!options.columns_file.empty() || !options.date_format.empty() || !options.decimal.empty() ||
        !options.thousands.empty()) {
        print_error("--columns, --date-format, --decimal and --thousands belong to --csv");
        return kExitUsage;
    }
    if (options.database.empty()) {
        // A single argument always lands in `run_file`, so `talvo import run.json` lacks only DB,
        // while no argument at all lacks both.
        print_error(options.run_file.empty() ? "RUN.json and DB are required" : "DB is required");
        return kExitUsage;
    }
    // Read as JSON, a database gives a syntax error at its first byte.
    if (options.run_file != "-" && standin::has_sqlite_header(options.run_file)) {
        print_error(options.run_file +
                    ": a payroll database, not a run file; talvo export writes it as one");
        return kExitUsage;
    }
    return database_status_of<standin::RunFileError>([&] {
        const db::NewDatabaseSummary made =
            db::import_run_file(options.run_file, options.database, options.codes);
        const std::string source = options.run_file == "-" ? "standard input" : options.run_file;
        return write_output(summary(source, options.database, made),
                            options.database + " was created")
                   ? kExitSuccess
                   : kExitFailure;
    });
}

}  // namespace

Command add_import_command(CLI::App& app) {
    auto options = std::make_shared<ImportOptions>();
    CLI::App* sub = app.add_subcommand(
        "import",
        "Copy a payroll run file, or a folder of CSV tables (--csv), into a new database");
    sub->add_option("--period", options->codes.period,
                    "Code of the run's period (default: default)")
        ->type_name("CODE")
        ->check(not_empty());
    sub->add_option("--payroll-type", options->codes.payroll_type,
                    "Code of the run's payroll type (default: default)")
        ->type_name("CODE")
        ->check(not_empty());
    sub->add_option("--csv", options->csv_folder,
                    "Read the tables from DIR instead of a run file: loans.csv, concepts.csv, "
                    "balances.csv, settings.csv, concept_settings.csv, periods.csv, "
                    "payroll_types.csv, columns named as the fields (MSP:PRESTAMO, ...)")
        ->type_name("DIR")
        ->check(not_empty());
    sub->add_option("--columns", options->columns_file,
                    "With --csv: CSV table,field,column, the heading each field has in its file")
        ->type_name("FILE")
        ->check(not_empty());
    add_date_format_option(*sub, options->date_format);
    add_number_format_options(*sub, options->decimal, options->thousands);
    // Registered before DB, which is what sends a lone argument here. Neither positional is marked
    // required, because how many are needed depends on --csv; import_run checks that.
    sub->add_option("RUN.json", options->run_file,
                    "The payroll run file; - reads standard input (none with --csv)");
    sub->add_option("DB", options->database, "The database to create; it must not exist")
        ->check(not_empty());
    return {sub, [sub, options] {
                // The counts are known only after parsing, so they are read when the command runs.
                // `sub` is a plain pointer into the application's parser, which must outlive this
                // action.
                options->codes_given = sub->count("--period") + sub->count("--payroll-type") > 0;
                return import_run(*options);
            }};
}

}  // namespace talvo::cli
