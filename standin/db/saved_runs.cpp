#include "standin/db/saved_runs.h"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <span>
#include <vector>

#include "standin/db/interruption.h"
#include "standin/db/record_columns.h"
#include "standin/db/schema.h"
#include "standin/output/progress.h"
#include "standin/output/utf8_text.h"

namespace talvo::standin::db {
namespace {

constexpr const char* kNothingDeleted = "nothing deleted";

// The columns of a run, then its postings' count and sum; `where` picks
// the runs (fixed text, values bound).
std::string runs_sql(Connection& connection, const std::string& where) {
    const bool labelled = has_run_labels(connection);
    return std::string{
               "SELECT r.run_id, r.settled_at, r.period, r.payroll_type, r.module_hash, "
               "r.threads, r.loans, "
               "(SELECT count(*) FROM postings AS p WHERE p.run_id = r.run_id), "
               "(SELECT total(p.valor) FROM postings AS p WHERE p.run_id = r.run_id), "} +
           (labelled ? "r.label" : "NULL") + " FROM runs AS r " + where;
}

// A text of a run's row as it is stored: shown, never settled, and a run
// must stay listed and deletable whatever a hand-made row holds.
std::string stored_text(const Statement& row, int column, const RowPlace& place,
                        std::string_view name) {
    const Statement::Type type = row.type(column);
    if (type == Statement::Type::Null) return {};
    if (type != Statement::Type::Text) bad_value(place, name, "expected a text");
    return std::string{row.text(column)};
}

SavedRunSummary run_row(const Statement& row, const std::string& path) {
    const RowPlace place{path, "runs", row.integer(0)};
    SavedRunSummary run;
    run.run_id = row.integer(0);
    run.settled_at = stored_text(row, 1, place, "settled_at");
    run.period = stored_text(row, 2, place, "period");
    run.payroll_type = stored_text(row, 3, place, "payroll_type");
    run.module_hash = stored_text(row, 4, place, "module_hash");
    run.threads = row.integer(5);
    run.loans = row.integer(6);
    run.postings = row.integer(7);
    run.total = row.real(8);
    if (!row.is_null(9)) run.label = stored_text(row, 9, place, "label");
    return run;
}

// A user's trigger (RAISE(IGNORE)) can keep rows from being deleted without
// an error; a delete must not then claim the run is gone.
void expect_deleted(const Connection& connection, std::int64_t run_id, std::string_view table,
                    std::int64_t rows, std::int64_t deleted) {
    if (deleted == rows) return;
    throw BadDatabase{connection.path() + ": cannot delete run " + std::to_string(run_id) +
                      " from " + std::string{table} + ": " + std::to_string(deleted) + " of " +
                      std::to_string(rows) +
                      " rows were deleted (a trigger of the database kept the others); nothing "
                      "deleted"};
}

}  // namespace

std::optional<std::string> run_label_fault(std::string_view label) {
    if (label.empty()) return "is empty";
    if (label.size() > kRunLabelMax) {
        return "is " + std::to_string(label.size()) + " bytes long; a label takes at most " +
               std::to_string(kRunLabelMax);
    }
    for (std::size_t i = 0; i < label.size(); ++i) {
        const auto c = static_cast<unsigned char>(label[i]);
        if (c >= 0x20 && c != 0x7f) continue;
        const std::string what = c == 0                   ? "a NUL"
                                 : c == '\n' || c == '\r' ? "a line break"
                                                          : "a control character";
        return "holds " + what + " (byte " + std::to_string(i + 1) + ")";
    }
    if (const std::size_t valid = well_formed_prefix(label); valid < label.size()) {
        return "is not UTF-8 (byte " + std::to_string(valid + 1) + ")";
    }
    return std::nullopt;
}

std::vector<SavedRunSummary> list_runs(Connection& connection) {
    Statement rows =
        connection.prepare(runs_sql(connection, "ORDER BY r.run_id"), "cannot list the runs");
    std::vector<SavedRunSummary> runs;
    while (rows.step()) runs.push_back(run_row(rows, connection.path()));
    return runs;
}

std::optional<SavedRunSummary> find_run(Connection& connection, std::int64_t run_id) {
    Statement row =
        connection.prepare(runs_sql(connection, "WHERE r.run_id = ?1"), "cannot read the run");
    row.bind(1, run_id);
    if (!row.step()) return std::nullopt;
    return run_row(row, connection.path());
}

std::optional<SavedRunSummary> latest_run_of(Connection& connection, const std::string& period,
                                             const std::string& payroll_type) {
    Statement row = connection.prepare(
        runs_sql(connection,
                 "WHERE r.period = ?1 AND r.payroll_type = ?2 ORDER BY r.run_id DESC LIMIT 1"),
        "cannot read the runs");
    row.bind(1, period).bind(2, payroll_type);
    if (!row.step()) return std::nullopt;
    return run_row(row, connection.path());
}

SavedRunSummary delete_run(Connection& connection, std::int64_t run_id, std::int64_t piece_rows) {
    // The schema's cascade; a save leaves foreign keys off, as its rows
    // refer to the run row it has just inserted, and checking each of
    // millions of rows costs a tenth of the save.
    connection.exec("PRAGMA foreign_keys = ON");
    Transaction transaction{connection, kNothingDeleted};
    check_interruption(kNothingDeleted);
    const std::optional<SavedRunSummary> run = find_run(connection, run_id);
    if (!run) {
        throw BadDatabase{connection.path() + ": no run " + std::to_string(run_id) +
                          "; talvo runs lists the saved runs"};
    }
    // Each table by name, whether or not the schema's cascade and trigger
    // are there (a table a user made anew). A run of a million loans takes
    // seconds to delete: its rows go a piece at a time, in key order, so
    // that the progress line can count them.
    const std::string doing = "cannot delete run " + std::to_string(run_id) + " from ";
    const struct {
        const char* table;
        const char* key;
    } results[] = {// postings first: find_run() has counted them
                   {"postings", "seq"},
                   {"trace_lines", "seq"},
                   {"loan_results", "loan_position"}};
    const std::int64_t rows_a_piece = std::max<std::int64_t>(piece_rows, 1);
    std::vector<std::int64_t> counts{run->postings};  // counted by find_run()
    for (const auto& [table, key] : std::span{results}.subspan(1)) {
        Statement count = connection.prepare(
            std::string{"SELECT count(*) FROM "} + table + " WHERE run_id = ?1", doing + table);
        count.bind(1, run_id);
        counts.push_back(count.step() ? count.integer(0) : 0);
    }
    Progress progress{"rows deleted",
                      std::accumulate(counts.begin(), counts.end(), std::int64_t{0})};
    std::int64_t deleted = 0;
    for (std::size_t i = 0; i < std::size(results); ++i) {
        const auto& [table, key] = results[i];
        const std::int64_t deleted_before = deleted;
        // The key that ends each piece, from one pass over the run's keys;
        // a last statement takes whatever is left.
        std::vector<std::int64_t> ends;
        {
            Statement keys = connection.prepare(std::string{"SELECT "} + key + " FROM " + table +
                                                    " WHERE run_id = ?1 ORDER BY " + key,
                                                doing + table);
            keys.bind(1, run_id);
            for (std::int64_t n = 1; keys.step(); ++n) {
                if (n % rows_a_piece == 0) ends.push_back(keys.integer(0));
            }
        }
        Statement piece = connection.prepare(
            std::string{"DELETE FROM "} + table + " WHERE run_id = ?1 AND " + key + " <= ?2",
            doing + table);
        for (const std::int64_t end : ends) {
            check_interruption(kNothingDeleted);
            piece.bind(1, run_id).bind(2, end);
            piece.step();
            piece.reset();
            deleted += connection.changes();
            progress.advance_to(deleted);
        }
        Statement rest = connection.prepare(
            std::string{"DELETE FROM "} + table + " WHERE run_id = ?1", doing + table);
        rest.bind(1, run_id);
        rest.step();
        deleted += connection.changes();
        progress.advance_to(deleted);
        expect_deleted(connection, run_id, table, counts[i], deleted - deleted_before);
    }
    Statement gone = connection.prepare("DELETE FROM runs WHERE run_id = ?1", doing + "runs");
    gone.bind(1, run_id);
    gone.step();
    expect_deleted(connection, run_id, "runs", 1, connection.changes());
    progress.finishing();
    // Past this point a signal waits for the commit, and the caller says the
    // run was deleted.
    hold_interruption();
    check_interruption(kNothingDeleted);
    transaction.commit();
    // The log into the file now, under the progress line, rather than unseen
    // when the connection closes. The run is gone already: a checkpoint that
    // cannot finish is SQLite's to finish later.
    try {
        connection.exec("PRAGMA wal_checkpoint(PASSIVE)");
    } catch (const DatabaseError&) {
    } catch (const BadDatabase&) {
    }
    return *run;
}

}  // namespace talvo::standin::db
