#include "standin/db/database_reader.h"

#include <algorithm>

#include "core/records.h"
#include "standin/db/record_columns.h"
#include "standin/db/schema.h"
#include "standin/run_file/run_file_values.h"
#include "talvo/host_abi.h"

namespace talvo::standin::db {
namespace {

// Texts that are not record fields (codes, names, setting values): any
// length, but TEXT.
std::string any_text(const Statement& row, int column, const RowPlace& place,
                     std::string_view name) {
    return read_text(row, column, std::string::npos, place, name);
}

// A setting's value, within the room the services answer in, as a run file
// has it.
std::string setting_value(const Statement& row, int column, const RowPlace& place) {
    return read_text(row, column, TALVO_SETTING_TEXT_ROOM, place, "value");
}

// The row of `table` (one of two fixed names, never outside input) whose
// code is `wanted`, or its only row when `wanted` is empty: its rowid and
// code. A code is matched whatever its storage class (the schema's first
// version let a BLOB in), and must be a text to be used.
struct ChosenRow {
    std::int64_t rowid = 0;
    std::string code;
};

ChosenRow chosen(Connection& connection, std::string_view table, std::string_view option,
                 const std::string& wanted) {
    const std::string& path = connection.path();
    const std::string name{table};
    Statement rows =
        wanted.empty()
            ? connection.prepare("SELECT rowid, code FROM " + name + " ORDER BY code LIMIT 2")
            : connection.prepare("SELECT rowid, code FROM " + name +
                                 " WHERE CAST(code AS TEXT) = ?1 ORDER BY rowid LIMIT 2");
    if (!wanted.empty()) rows.bind(1, wanted);
    std::vector<std::pair<std::int64_t, Statement::Type>> found;
    ChosenRow row;
    while (rows.step()) {
        found.emplace_back(rows.integer(0), rows.type(1));
        if (found.size() == 1) row = {rows.integer(0), std::string{rows.text(1)}};
    }
    if (found.empty()) {
        if (!wanted.empty()) {
            const std::string held = held_values(connection, name, "code");
            throw BadDatabase{path + ": no " + std::string{option} + " " + quoted_text(wanted) +
                              " in " + name +
                              (held.empty() ? ", which is empty" : "; it holds " + held)};
        }
        throw BadDatabase{path + ": table " + name + " is empty"};
    }
    if (found.size() > 1) {
        if (!wanted.empty()) {
            throw BadDatabase{path + ": " + name + " holds more than one row of code " +
                              quoted_text(wanted) + " (rows " + std::to_string(found[0].first) +
                              " and " + std::to_string(found[1].first) + ")"};
        }
        throw BadDatabase{path + ": " + name + " holds more than one row; choose one with --" +
                          std::string{option} + " (" + held_values(connection, name, "code") + ")"};
    }
    if (found.front().second != Statement::Type::Text) {
        bad_value({path, table, row.rowid}, "code",
                  found.front().second == Statement::Type::Blob ? "expected a text, found a blob"
                                                                : "expected a text");
    }
    return row;
}

// The one row of `table` at `rowid`, as chosen() found it.
void step_chosen(Statement& row, const std::string& path, std::string_view table,
                 std::int64_t rowid) {
    if (!row.step()) {
        throw BadDatabase{path + ": " + std::string{table} + ", position " + std::to_string(rowid) +
                          " went while it was read"};
    }
}

void read_period(Connection& connection, DatabaseRun& run, std::int64_t rowid) {
    Statement row =
        connection.prepare("SELECT rowid, glo_ano, glo_mes, " +
                           column_list(records::kPeriodRecord) + " FROM periods WHERE rowid = ?1");
    row.bind(1, rowid);
    step_chosen(row, connection.path(), "periods", rowid);
    const RowPlace place{connection.path(), "periods", row.integer(0)};
    // The globals' room, as a run file has it.
    run.data.glo_ano = read_text(row, 1, TALVO_GLO_TEXT_ROOM, place, "glo_ano");
    run.data.glo_mes = read_text(row, 2, TALVO_GLO_TEXT_ROOM, place, "glo_mes");
    read_record(row, 3, records::kPeriodRecord, run.data.period.data(), place);
}

void read_payroll_type(Connection& connection, DatabaseRun& run, std::int64_t rowid) {
    Statement row = connection.prepare("SELECT rowid, " + column_list(records::kPayrollTypeRecord) +
                                       " FROM payroll_types WHERE rowid = ?1");
    row.bind(1, rowid);
    step_chosen(row, connection.path(), "payroll_types", rowid);
    const RowPlace place{connection.path(), "payroll_types", row.integer(0)};
    read_record(row, 1, records::kPayrollTypeRecord, run.data.payroll_type.data(), place);
}

void read_settings(Connection& connection, RunData& data) {
    Statement rows = connection.prepare("SELECT rowid, name, value FROM settings");
    while (rows.step()) {
        const RowPlace place{connection.path(), "settings", rows.integer(0)};
        data.settings[any_text(rows, 1, place, "name")] = setting_value(rows, 2, place);
    }
    Statement of_concepts =
        connection.prepare("SELECT rowid, concept, name, value FROM concept_settings");
    while (of_concepts.step()) {
        const RowPlace place{connection.path(), "concept_settings", of_concepts.integer(0)};
        data.concept_settings[any_text(of_concepts, 1, place, "concept")][any_text(
            of_concepts, 2, place, "name")] = setting_value(of_concepts, 3, place);
    }
}

void read_concepts(Connection& connection, RunData& data) {
    Statement rows = connection.prepare("SELECT position, " + column_list(records::kConceptRecord) +
                                        " FROM concepts ORDER BY position");
    while (rows.step()) {
        const RowPlace place{connection.path(), "concepts", rows.integer(0)};
        ConceptBuffer& concept_record = data.concepts.emplace_back();
        read_record(rows, 1, records::kConceptRecord, concept_record.data(), place);
    }
}

// Whether the balances can come on the rows of the loans, by a join in the
// loans' query: when each loan is one position (position is the rowid), so
// that the rows of one position are one loan, and texts are compared as
// they are bound (UTF-8).
bool balances_join_loans(Connection& connection) {
    Statement check = connection.prepare(
        "SELECT (SELECT count(*) FROM pragma_table_info('loans') WHERE pk > 0) = 1 "
        "AND EXISTS (SELECT 1 FROM pragma_table_info('loans') WHERE pk = 1 "
        "AND name = 'position' COLLATE NOCASE AND upper(type) = 'INTEGER') "
        "AND NOT EXISTS (SELECT 1 FROM pragma_index_list('loans') WHERE origin = 'pk') "
        "AND (SELECT encoding FROM pragma_encoding) = 'UTF-8'");
    return check.step() && check.integer(0) == 1;
}

// The columns of a loan row.
constexpr int kPosition = 0;
constexpr int kConcept = 1;
constexpr int kRecord = 2;
constexpr int kBalance = kRecord + static_cast<int>(records::kLoanRecord.fields.size());
constexpr int kPrestamo = [] {
    int column = kRecord;
    for (const records::FieldSpec& field : records::kLoanRecord.fields) {
        if (field.offset == records::MSP_PRESTAMO.offset) break;
        ++column;
    }
    return column;
}();
// From kBalance: concept, balance, position, as the balances' own query
// gives them, then loan, NULL on the one row of a loan without balances.
constexpr int kBalanceLoan = kBalance + 3;

std::string loans_sql(bool joined, bool filtered) {
    std::string fields;
    for (const records::FieldSpec& field : records::kLoanRecord.fields) {
        fields += ", l." + column_name(field);
    }
    // b.loan = +l.prestamo compares as b.loan = ?1 does with the number
    // bound: a value of no affinity, in the collation of b.loan.
    const std::string where = filtered ? " WHERE l.position = ?1" : "";
    return "SELECT l.position, l.concept" + fields +
           (joined ? ", b.concept, b.balance, b.position, b.loan FROM loans AS l "
                     "LEFT JOIN balances AS b ON b.loan = +l.prestamo" +
                         where + " ORDER BY l.position, b.concept, b.position"
                   : ", NULL, NULL, NULL, NULL FROM loans AS l" + where + " ORDER BY l.position");
}

// Whether the balances have a unique index on (loan, concept) of their
// own, which keeps a pair from being given twice.
bool balance_pairs_indexed(Connection& connection) {
    Statement check = connection.prepare(
        "SELECT EXISTS (SELECT 1 FROM pragma_index_list('balances') AS l "
        "WHERE l.\"unique\" = 1 AND l.partial = 0 "
        "AND (SELECT count(*) FROM pragma_index_info(l.name)) = 2 "
        "AND (SELECT count(*) FROM pragma_index_info(l.name) "
        "WHERE name IN ('loan', 'concept')) = 2)");
    return check.step() && check.integer(0) == 1;
}

// A run file gives a loan number's balance of a concept once; nor may the
// table once a user took its UNIQUE away. The first pair given again, in
// the order of position, compared byte for byte as a run file compares.
void check_balance_pairs(Connection& connection) {
    if (balance_pairs_indexed(connection)) return;
    Statement again = connection.prepare(
        "SELECT position, CAST(loan AS TEXT), CAST(concept AS TEXT), first FROM "
        "(SELECT position, loan, concept, first_value(position) OVER pair AS first, "
        "row_number() OVER pair AS n FROM balances WINDOW pair AS "
        "(PARTITION BY loan COLLATE BINARY, concept COLLATE BINARY ORDER BY position)) "
        "WHERE n = 2 ORDER BY position LIMIT 1",
        "cannot read balances");
    if (!again.step()) return;
    bad_value({connection.path(), "balances", again.integer(0)}, "concept",
              "loan " + quoted_text(again.text(1)) + " with concept " + quoted_text(again.text(2)) +
                  " is given already at position " + std::to_string(again.integer(3)));
}

}  // namespace

DatabaseRun read_database_run(Connection& connection, const RunChoice& choice) {
    DatabaseRun run;
    const ChosenRow period = chosen(connection, "periods", "period", choice.period);
    const ChosenRow payroll_type =
        chosen(connection, "payroll_types", "payroll-type", choice.payroll_type);
    run.period = period.code;
    run.payroll_type = payroll_type.code;
    read_period(connection, run, period.rowid);
    read_payroll_type(connection, run, payroll_type.rowid);
    read_settings(connection, run.data);
    read_concepts(connection, run.data);
    check_balance_pairs(connection);
    Statement count = connection.prepare("SELECT count(*) FROM loans");
    run.loan_count = count.step() ? count.integer(0) : 0;
    return run;
}

DatabaseLoanSource::DatabaseLoanSource(Connection& connection, const RunData& data,
                                       std::vector<std::int64_t> positions)
    : DatabaseLoanSource(connection, data, true) {
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    positions_ = std::move(positions);
}

DatabaseLoanSource::DatabaseLoanSource(Connection& connection, const RunData& data)
    : DatabaseLoanSource(connection, data, false) {}

DatabaseLoanSource::DatabaseLoanSource(Connection& connection, const RunData& data, bool filtered)
    : connection_(connection),
      joined_(balances_join_loans(connection)),
      loans_(connection.prepare(loans_sql(joined_, filtered))),
      balances_(
          connection.prepare("SELECT concept, balance, position FROM balances WHERE loan = ?1 "
                             "ORDER BY concept, position")),
      filtered_(filtered) {
    for (std::size_t i = 0; i < data.concepts.size(); ++i) {
        const std::string_view code = records::get(data.concepts[i], records::CMP_CONCEPTO);
        if (!concept_index_.emplace(code, i).second) {
            Statement position = connection.prepare(
                "SELECT position FROM concepts ORDER BY position LIMIT 1 OFFSET ?1");
            position.bind(1, static_cast<std::int64_t>(i));
            position.step();
            bad_value({connection.path(), "concepts", position.integer(0)}, "concepto",
                      quoted_text(code) + " is the code of another concept too");
        }
    }
}

bool DatabaseLoanSource::next(Loan& loan) {
    if (!on_next_row_ && !step_loans()) return false;
    on_next_row_ = false;
    const RowPlace place{connection_.path(), "loans", loans_.integer(kPosition)};
    // A position orders the settlement and names the loan's saved results:
    // one loan each (a view may give more).
    if (loans_.type(kPosition) != Statement::Type::Integer) {
        bad_value(place, "position", "expected an integer");
    }
    if (next_index_ > 0 && place.position == last_position_) {
        bad_value(place, "position", "the position of another loan too");
    }
    loan.index = next_index_++;
    last_position_ = place.position;
    loan.record = {};
    if (loans_.type(kConcept) != Statement::Type::Text) {
        bad_value(place, "concept", "expected the concepto of a concept");
    }
    const auto found = concept_index_.find(loans_.text(kConcept));
    if (found == concept_index_.end()) {
        bad_value(place, "concept",
                  quoted_text(loans_.text(kConcept)) + " matches no concepto of concepts");
    }
    loan.concept_index = found->second;
    read_record(loans_, kRecord, records::kLoanRecord, loan.record.data(), place);

    loan.balances.clear();
    const std::string_view number = records::get(loan.record, records::MSP_PRESTAMO);
    if (!joined_) {
        query_balances(loan, number);
        return true;
    }
    // The join compared the stored text; the query compares the number as
    // the loan record holds it, which differs for NULL.
    const bool as_stored = loans_.type(kPrestamo) == Statement::Type::Text;
    for (;;) {
        if (as_stored && !loans_.is_null(kBalanceLoan)) {
            add_balance(loans_, kBalance, loan, number);
        }
        if (!step_loans()) break;
        if (loans_.integer(kPosition) != place.position) {
            on_next_row_ = true;
            break;
        }
    }
    if (!as_stored) query_balances(loan, number);
    return true;
}

bool DatabaseLoanSource::step_loans() {
    // A statement stepped again after its last row would start anew.
    if (loans_done_) return false;
    if (!filtered_) {
        loans_done_ = !loans_.step();
        return !loans_done_;
    }
    // The rows of one position after another, as if one query gave them all.
    if (next_position_ > 0 && loans_.step()) return true;
    while (next_position_ < positions_.size()) {
        loans_.reset();
        loans_.bind(1, positions_[next_position_++]);
        if (loans_.step()) return true;
    }
    loans_done_ = true;
    return false;
}

void DatabaseLoanSource::query_balances(Loan& loan, std::string_view number) {
    balances_.reset();
    balances_.bind(1, number);
    while (balances_.step()) add_balance(balances_, 0, loan, number);
}

void DatabaseLoanSource::add_balance(const Statement& row, int first, Loan& loan,
                                     std::string_view number) const {
    const RowPlace at{connection_.path(), "balances", row.integer(first + 2)};
    Balance& balance = loan.balances.emplace_back();
    balance.loan = number;
    balance.concept_code = any_text(row, first, at, "concept");
    const Statement::Type type = row.type(first + 1);
    if (type != Statement::Type::Real && type != Statement::Type::Integer) {
        bad_value(at, "balance", "expected a number");
    }
    balance.balance = row.real(first + 1);
}

}  // namespace talvo::standin::db
