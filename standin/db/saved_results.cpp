#include "standin/db/saved_results.h"

#include <cmath>

namespace talvo::standin::db {
namespace {

std::string text_of(const Statement& row, int column) {
    return std::string{row.text(column)};
}

[[noreturn]] void bad_posting(const Connection& connection, std::int64_t run_id, std::int64_t seq,
                              std::string_view what) {
    throw BadDatabase{connection.path() + ": postings of run " + std::to_string(run_id) + ", seq " +
                      std::to_string(seq) + ": " + std::string{what}};
}

}  // namespace

SavedRunRow find_saved_run(Connection& connection, std::optional<std::int64_t> run_id) {
    Statement row = connection.prepare(
        run_id ? "SELECT run_id, settled_at, period, payroll_type, loans FROM runs WHERE run_id = ?"
               : "SELECT run_id, settled_at, period, payroll_type, loans FROM runs "
                 "ORDER BY run_id DESC LIMIT 1");
    if (run_id) row.bind(1, *run_id);
    if (!row.step()) {
        throw BadDatabase{connection.path() + (run_id ? ": no run " + std::to_string(*run_id)
                                                      : std::string{": no saved run"})};
    }
    return {row.integer(0), text_of(row, 1), text_of(row, 2), text_of(row, 3), row.integer(4)};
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
        for (int column = 1; column <= 3; ++column) {
            if (rows.type(column) != Statement::Type::Text) {
                bad_posting(connection, run_id, posting.seq, "a text column holds no text");
            }
        }
        posting.loan = rows.text(1);
        posting.employee = rows.text(2);
        posting.concept_code = rows.text(3);
        const Statement::Type type = rows.type(4);
        if (type != Statement::Type::Real && type != Statement::Type::Integer) {
            bad_posting(connection, run_id, posting.seq, "valor is not a number");
        }
        posting.amount = rows.real(4);
        if (!std::isfinite(posting.amount)) {
            bad_posting(connection, run_id, posting.seq, "valor is not a finite number");
        }
        each(posting);
    }
}

}  // namespace talvo::standin::db
