// `talvo export`: a payroll database as a run file on standard output, or as
// a folder of CSV tables (--csv).
#include <filesystem>
#include <iostream>
#include <list>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cli/database_commands.h"
#include "cli/output_file.h"
#include "standin/db/run_file_export.h"
#include "standin/db/schema.h"
#include "standin/tables/csv_tables.h"

namespace talvo::cli {
namespace {

namespace db = standin::db;
namespace tables = standin::tables;

struct ExportOptions {
    std::string database;
    db::RunChoice choice;
    std::string csv_folder;
    std::string date_format;
};

std::string table_path(const ExportOptions& options, const tables::TableShape& shape) {
    return (std::filesystem::path{options.csv_folder} / shape.file).string();
}

// The folders that making `folder` would make, the innermost first.
std::vector<std::filesystem::path> missing_folders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    std::error_code error;
    for (std::filesystem::path at = folder; !at.empty() && !std::filesystem::exists(at, error);
         at = at.parent_path()) {
        missing.push_back(at);
        if (at == at.parent_path()) break;
    }
    return missing;
}

// Stages every table, then publishes them all: a failure midway leaves the
// folder's tables as they were, not some of this export's among those of an
// earlier one.
void write_tables(const ExportOptions& options, db::Connection& connection) {
    const tables::DateFormat dates = options.date_format.empty()
                                         ? tables::DateFormat::Iso
                                         : tables::date_format_named(options.date_format).value();
    std::list<StagedOutput> staged;
    for (const tables::TableShape& shape : tables::csv_tables()) {
        staged.emplace_back(table_path(options, shape), [&](std::ostream& out) {
            tables::write_csv_table(connection, shape, dates, out);
        });
    }
    for (StagedOutput& table : staged) table.publish();
}

// Every table into its file in the folder (made when missing, and removed
// again when the export fails), each file written whole; the rows of all of
// them from one snapshot.
int export_tables(const ExportOptions& options) {
    for (const tables::TableShape& shape : tables::csv_tables()) {
        const std::string path = table_path(options, shape);
        if (const auto input = input_named_by(path, {options.database})) {
            print_error(path + ": is the database (" + *input + "); name another folder for --csv");
            return kExitUsage;
        }
    }
    return exit_status_of<db::BadDatabase>([&] {
        const auto connection =
            db::open_payroll_database(options.database, db::Connection::Mode::ReadOnly);
        const db::ReadTransaction snapshot{*connection};
        const std::vector<std::filesystem::path> made = missing_folders(options.csv_folder);
        std::error_code error;
        std::filesystem::create_directories(options.csv_folder, error);
        if (error) {
            throw OutputFileError{options.csv_folder +
                                  ": cannot make the folder: " + error.message()};
        }
        try {
            write_tables(options, *connection);
        } catch (...) {
            // Only empty folders go: a file someone put there meanwhile stays.
            for (const std::filesystem::path& folder : made) std::filesystem::remove(folder, error);
            throw;
        }
        return kExitSuccess;
    });
}

int export_run(const ExportOptions& options) {
    if (!options.csv_folder.empty()) {
        if (!options.choice.period.empty() || !options.choice.payroll_type.empty()) {
            print_error(
                "--csv writes every period and payroll type; --period and "
                "--payroll-type choose one for a run file");
            return kExitUsage;
        }
        return export_tables(options);
    }
    if (!options.date_format.empty()) {
        print_error("--date-format belongs to --csv");
        return kExitUsage;
    }
    const int status = exit_status_of<db::BadDatabase>([&] {
        const auto connection =
            db::open_payroll_database(options.database, db::Connection::Mode::ReadOnly);
        const db::ReadTransaction snapshot{*connection};
        db::export_run_file(*connection, options.choice, std::cout);
        return kExitSuccess;
    });
    if (status != kExitSuccess) return status;
    if (!flushed_standard_output()) {
        return kExitFailure;
    }
    return kExitSuccess;
}

}  // namespace

Command add_export_command(CLI::App& app) {
    auto options = std::make_shared<ExportOptions>();
    CLI::App* sub = app.add_subcommand(
        "export", "Write a payroll database as a run file, or as a folder of CSV tables (--csv)");
    sub->add_option("--period", options->choice.period,
                    "The period to write (a database with more than one)")
        ->type_name("CODE")
        ->check(not_empty());
    sub->add_option("--payroll-type", options->choice.payroll_type,
                    "The payroll type to write (a database with more than one)")
        ->type_name("CODE")
        ->check(not_empty());
    sub->add_option("--csv", options->csv_folder,
                    "Write every table into DIR as the CSV files import --csv reads")
        ->type_name("DIR")
        ->check(not_empty());
    add_date_format_option(*sub, options->date_format);
    sub->add_option("DB", options->database, "The payroll database")
        ->required()
        ->check(not_empty());
    return {sub, [options] { return export_run(*options); }};
}

}  // namespace talvo::cli
