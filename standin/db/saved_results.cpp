/*
 * Reads saved runs back from the database. find_saved_run() picks one row of runs; the other
 * functions take a run id and go through that run's postings or loan_results. They do not check
 * that the run exists: an unknown id gives no calls, or an empty map. Texts handed to a callback
 * are views into the current row, while whatever is returned holds copies.
 */
#include "standin/db/saved_results.h"

#include <cmath>

#include "standin/db/schema.h"
#include "standin/run_file/run_file_values.h"

namespace talvo::standin::db {
namespace {

// Copies the text, as the view would not outlive the statement's current row.
std::string text_of(const Statement& row, int column) {
    return std::string{row.text(column)};
}

[[noreturn]] void bad_posting(const Connection& connection, std::int64_t run_id, std::int64_t seq,
                              std::string_view what) {
    throw BadDatabase{connection.path() + ": postings of run " + std::to_string(run_id) + ", seq " +
                      std::to_string(seq) + ": " + std::string{what}};
}

}  // namespace

// An id wins over a period when both are given. With runs 3 and 8 of period A and run 5 of period
// B, asking for B gives 5, and asking for neither gives 8.
SavedRunRow find_saved_run(Connection& connection, std::optional<std::int64_t> run_id,
                           const std::optional<std::string>& period) {
    // A database whose runs have no label column gets a literal NULL in its place, so the column
    // numbers read below hold for both.
    const std::string columns =
        std::string{"SELECT run_id, settled_at, period, payroll_type, loans, module_hash, "} +
        (has_run_labels(connection) ? "label" : "NULL") + " FROM runs";
    const bool of_period = !run_id && period;
    Statement row =
        connection.prepare(run_id      ? columns + " WHERE run_id = ?"
                           : of_period ? columns + " WHERE period = ? ORDER BY run_id DESC LIMIT 1"
                                       : columns + " ORDER BY run_id DESC LIMIT 1");
    // At most one of these two binds runs, matching the single parameter of the query chosen; the
    // query for the latest run of all has none.
    if (run_id) row.bind(1, *run_id);
    if (of_period) row.bind(1, *period);
    if (!row.step()) {
        if (of_period) {
            const std::string periods = held_values(connection, "runs", "period");
            throw BadDatabase{connection.path() + ": no saved run of period " +
                              quoted_text(*period) +
                              (periods.empty() ? "; it has no saved run"
                                               : "; its runs are of period " + periods)};
        }
        throw BadDatabase{
            connection.path() +
            (run_id ? ": no run " + std::to_string(*run_id) + "; talvo runs lists the saved runs"
                    : ": no saved run; talvo run --save saves one")};
    }
    // The values follow the order of SavedRunRow's fields. A NULL hash becomes an empty string,
    // but a NULL label stays apart from an empty one.
    return {row.integer(0),
            text_of(row, 1),
            text_of(row, 2),
            text_of(row, 3),
            row.integer(4),
            row.is_null(5) ? std::string{} : text_of(row, 5),
            row.is_null(6) ? std::nullopt : std::optional{text_of(row, 6)}};
}

void for_each_saved_posting(Connection& connection, std::int64_t run_id,
                            const std::function<void(const SavedPosting&)>& each) {
    Statement rows = connection.prepare(
        "SELECT seq, prestamo, empleado, concepto, valor FROM postings WHERE run_id = ? "
        "ORDER BY seq");
    rows.bind(1, run_id);
    while (rows.step()) {
        SavedPosting posting;
        posting.seq = rows.integer(0);
        // The texts are NOT NULL; a number stored there reads as its text.
        posting.loan = rows.text(1);
        posting.employee = rows.text(2);
        posting.concept_code = rows.text(3);
        // Asked before the value is read as a real, because SQLite would convert a text or NULL to
        // a number without an error.
        const Statement::Type type = rows.type(4);
        if (type != Statement::Type::Real && type != Statement::Type::Integer) {
            bad_posting(connection, run_id, posting.seq, "valor is not a number");
        }
        posting.amount = rows.real(4);
        // Infinity passes the type check, as SQLite stores it as a real. NaN does not get this
        // far: SQLite stores it as NULL.
        if (!std::isfinite(posting.amount)) {
            bad_posting(connection, run_id, posting.seq, "valor is not a finite number");
        }
        // The next step() ends the life of the texts, so a callback must copy what it wants to
        // keep.
        each(posting);
    }
}

// A number that the run settled more than once is handed over once for each of its rows.
void for_each_saved_loan_number(Connection& connection, std::int64_t run_id,
                                const std::function<void(std::string_view)>& each) {
    Statement rows = connection.prepare("SELECT prestamo FROM loan_results WHERE run_id = ?");
    rows.bind(1, run_id);
    while (rows.step()) each(rows.text(0));
}

namespace {

// Whether loan_results has an index on (run_id, prestamo, ...), as schema
// version 2 gives it.
bool loan_results_by_prestamo(Connection& connection) {
    // Looks at the first two columns of each index: (run_id, prestamo, loan_position) counts,
    // (prestamo, run_id) does not, as both columns must stand in that order.
    Statement check = connection.prepare(
        "SELECT count(*) FROM pragma_index_list('loan_results') AS l "
        "WHERE (SELECT name FROM pragma_index_info(l.name) WHERE seqno = 0) = 'run_id' "
        "AND (SELECT name FROM pragma_index_info(l.name) WHERE seqno = 1) = 'prestamo'");
    return check.step() && check.integer(0) > 0;
}

}  // namespace

// Both ways give the lowest position when a number occurs more than once: for one settled at 4 and
// 9, the result is 4. With the index each number is looked up by itself; otherwise the run's rows
// are scanned.
NameMap<std::int64_t> saved_loan_positions(Connection& connection, std::int64_t run_id,
                                           const std::set<std::string, std::less<>>& numbers) {
    NameMap<std::int64_t> positions;
    if (loan_results_by_prestamo(connection)) {
        Statement first = connection.prepare(
            "SELECT min(loan_position) FROM loan_results WHERE run_id = ? AND prestamo = ?");
        for (const std::string& number : numbers) {
            // One statement serves all the numbers; SQLite refuses new bindings on a statement
            // that has been stepped and not reset.
            first.reset();
            first.bind(1, run_id);
            first.bind(2, std::string_view{number});
            // min() over no rows still gives one row, holding NULL, so the null test is what
            // leaves out numbers the run did not settle.
            if (first.step() && !first.is_null(0)) positions.emplace(number, first.integer(0));
        }
        return positions;
    }
    // Without that index, one pass over the run's loans.
    Statement rows = connection.prepare(
        "SELECT loan_position, prestamo FROM loan_results WHERE run_id = ? ORDER BY loan_position");
    rows.bind(1, run_id);
    // Stops as soon as every number has been found, without reading the rest of the run.
    while (rows.step() && positions.size() < numbers.size()) {
        const std::string_view number = rows.text(1);
        // Rows come by rising position and try_emplace() keeps the first entry, so a later
        // duplicate changes nothing.
        if (numbers.count(number) != 0) positions.try_emplace(std::string{number}, rows.integer(0));
    }
    return positions;
}

}  // namespace talvo::standin::db
