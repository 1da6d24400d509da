#include "standin/db/saved_runs.h"

#include "standin/db/record_columns.h"

namespace talvo::standin::db {
namespace {

// The columns of a run, then its postings' count and sum; `where` picks
// the runs (fixed text, values bound).
std::string runs_sql(const std::string& where) {
    return "SELECT r.run_id, r.settled_at, r.period, r.payroll_type, r.module_hash, r.threads, "
           "r.loans, (SELECT count(*) FROM postings AS p WHERE p.run_id = r.run_id), "
           "(SELECT total(p.valor) FROM postings AS p WHERE p.run_id = r.run_id) "
           "FROM runs AS r " +
           where;
}

SavedRunSummary run_row(const Statement& row, const std::string& path) {
    const RowPlace place{path, "runs", row.integer(0)};
    SavedRunSummary run;
    run.run_id = row.integer(0);
    run.settled_at = read_text(row, 1, std::string::npos, place, "settled_at");
    run.period = read_text(row, 2, std::string::npos, place, "period");
    run.payroll_type = read_text(row, 3, std::string::npos, place, "payroll_type");
    run.module_hash = read_text(row, 4, std::string::npos, place, "module_hash");
    run.threads = row.integer(5);
    run.loans = row.integer(6);
    run.postings = row.integer(7);
    run.total = row.real(8);
    return run;
}

}  // namespace

std::vector<SavedRunSummary> list_runs(Connection& connection) {
    Statement rows = connection.prepare(runs_sql("ORDER BY r.run_id"), "cannot list the runs");
    std::vector<SavedRunSummary> runs;
    while (rows.step()) runs.push_back(run_row(rows, connection.path()));
    return runs;
}

std::optional<SavedRunSummary> find_run(Connection& connection, std::int64_t run_id) {
    Statement row = connection.prepare(runs_sql("WHERE r.run_id = ?1"), "cannot read the run");
    row.bind(1, run_id);
    if (!row.step()) return std::nullopt;
    return run_row(row, connection.path());
}

std::optional<SavedRunSummary> latest_run_of(Connection& connection, const std::string& period,
                                             const std::string& payroll_type) {
    Statement row = connection.prepare(
        runs_sql("WHERE r.period = ?1 AND r.payroll_type = ?2 ORDER BY r.run_id DESC LIMIT 1"),
        "cannot read the runs");
    row.bind(1, period).bind(2, payroll_type);
    if (!row.step()) return std::nullopt;
    return run_row(row, connection.path());
}

SavedRunSummary delete_run(Connection& connection, std::int64_t run_id) {
    // The schema's cascade; a save leaves foreign keys off, as its rows
    // refer to the run row it has just inserted, and checking each of
    // millions of rows costs a tenth of the save.
    connection.exec("PRAGMA foreign_keys = ON");
    Transaction transaction{connection};
    const std::optional<SavedRunSummary> run = find_run(connection, run_id);
    if (!run) {
        throw BadDatabase{connection.path() + ": no run " + std::to_string(run_id) + " in runs"};
    }
    // Each table by name, whether or not the schema's cascade and trigger
    // are there (a table a user made anew).
    for (const char* table : {"postings", "trace_lines", "loan_results", "runs"}) {
        Statement gone =
            connection.prepare(std::string{"DELETE FROM "} + table + " WHERE run_id = ?1",
                               "cannot delete run " + std::to_string(run_id) + " from " + table);
        gone.bind(1, run_id);
        gone.step();
    }
    transaction.commit();
    return *run;
}

}  // namespace talvo::standin::db
