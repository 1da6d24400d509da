/*
 * Keeps a history of comparisons in an SQLite database, one numbered cycle per recorded
 * comparison, and reads it back to show how the open variances move from cycle to cycle.
 * record_cycle makes or checks the file, then writes the whole cycle, with any upgrade of the
 * tables, in one transaction, so a failure leaves the earlier cycles as they were. read_cycles
 * builds the summaries in ascending cycle order from one snapshot, and open_trend and cycle_flags
 * rely on that order, as they compare an entry with the one before it. Amounts are stored as
 * decimal text and added again as Decimal, so no binary rounding enters the totals.
 */
#include "standin/compare/cycle_register.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "standin/compare/diagnosis.h"
#include "standin/compare/sources.h"
#include "standin/db/interruption.h"
#include "standin/db/sqlite.h"
#include "standin/file_start.h"

namespace talvo::standin::compare {
namespace {

namespace fs = std::filesystem;
using db::BadDatabase;
using db::Connection;
using db::Statement;

// Nothing there, or an empty file: a register is made there.
bool is_new_register(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status)) return true;
    // On an error file_size returns the largest value, not 0, so a file whose size cannot be read
    // does not count as empty.
    return fs::is_regular_file(status) && fs::file_size(path, error) == 0 && !error;
}

// The register's version, 1 to 3.
std::int64_t check_register(Connection& connection) {
    const std::string& path = connection.path();
    // The application id is tested before the version: another program's database may hold any
    // user_version, and should be reported as another database, not as a register of a wrong
    // version.
    Statement id = connection.prepare("PRAGMA application_id");
    if (!id.step() || id.integer(0) != kRegisterApplicationId) {
        throw BadDatabase{path + ": not a cycle register (another SQLite database)"};
    }
    Statement version = connection.prepare("PRAGMA user_version");
    // SQLite gives 0 for a user_version that was never set, so a database marked as a register but
    // without a version is refused below.
    const std::int64_t found = version.step() ? version.integer(0) : 0;
    if (found < 1 || found > kRegisterVersion) {
        throw BadDatabase{path + ": register version " + std::to_string(found) +
                          "; this program reads version " + std::to_string(kRegisterVersion) +
                          " (and upgrades versions 1 and 2)"};
    }
    return found;
}

// Version 1 to 2, in the transaction of the cycle recorded: its cycles keep
// null where version 2 records more.
void upgrade_to_version_2(Connection& connection) {
    // SQLite fills an added column with null in the rows already there. The version number is part
    // of the same transaction as the tables, so a rollback takes both back and the next attempt
    // starts from version 1 again. The key of files allows one file per option name in a cycle.
    connection.exec(
        "ALTER TABLE sources ADD COLUMN year TEXT; "
        "ALTER TABLE sources ADD COLUMN month TEXT; "
        "ALTER TABLE sources ADD COLUMN payroll_type TEXT; "
        "ALTER TABLE sources ADD COLUMN module_hash TEXT; "
        "ALTER TABLE options ADD COLUMN given INTEGER; "
        "CREATE TABLE files (cycle INTEGER NOT NULL REFERENCES cycles(cycle), "
        "name TEXT NOT NULL, path TEXT NOT NULL, sha256 TEXT NOT NULL, "
        "PRIMARY KEY (cycle, name)); "
        "CREATE INDEX variances_by_key ON variances(cycle, loan, concept); "
        "PRAGMA user_version = 2;",
        "cannot upgrade the register to version 2");
}

// Version 2 to 3: the cycles before keep a null diagnosis.
void upgrade_to_version_3(Connection& connection) {
    connection.exec("ALTER TABLE variances ADD COLUMN diagnosis TEXT; PRAGMA user_version = 3;",
                    "cannot upgrade the register to version 3");
}

void create_register(Connection& connection) {
    const std::string pragmas =
        "PRAGMA application_id = " + std::to_string(kRegisterApplicationId) +
        "; PRAGMA user_version = " + std::to_string(kRegisterVersion) + ";";
    connection.exec(pragmas.c_str(), "cannot mark the file as a register");
    connection.exec(register_schema_sql(), "cannot create the register's tables");
}

// A trigger that swallows a row must not leave a cycle recorded in part.
void insert_row(Connection& connection, Statement& insert, std::string_view table) {
    insert.step();
    if (connection.changes() != 1) {
        throw BadDatabase{connection.path() + ": cannot record the cycle in " + std::string{table} +
                          ": the row was not added (a trigger of the register left it out)"};
    }
    // SQLite takes new bindings only after a reset, so the callers' loops can use one prepared
    // statement for all their rows.
    insert.reset();
}

// Null says that the side has no posting, which differs from a posted "0". It is bound explicitly
// because SQLite's reset leaves old bindings in place: without it a row could carry the amount of
// the row before.
void bind_amount(Statement& insert, int index, const std::optional<Decimal>& amount) {
    if (amount) {
        insert.bind(index, amount->text());
    } else {
        insert.bind_null(index);
    }
}

// A fact the source does not tell becomes null, the same as in the cycles of an upgraded register,
// so a reader has one form of "not known" to handle.
void bind_text_or_null(Statement& insert, int index, const std::string& text) {
    if (text.empty()) {
        insert.bind_null(index);
    } else {
        insert.bind(index, text);
    }
}

void insert_source(Connection& connection, std::int64_t cycle, std::string_view side,
                   const ComparedSide& source) {
    Statement insert = connection.prepare(
        "INSERT INTO sources (cycle, side, path, kind, run_id, period, sha256, year, month, "
        "payroll_type, module_hash) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        "cannot record the cycle in sources");
    insert.bind(1, cycle).bind(2, side).bind(3, source.path).bind(4, source.kind);
    // Run ids count from 1 here: 0 stands for a source that is no saved run and is stored as null,
    // which source_of turns back into 0.
    if (source.run_id > 0) {
        insert.bind(5, source.run_id);
    } else {
        insert.bind_null(5);
    }
    // The period is stored as its description, such as "year Y, month M", and is an empty text,
    // not null, when the facts tell none.
    insert.bind(6, period_description(source.facts));
    bind_text_or_null(insert, 7, source.facts.sha256.value_or(""));
    bind_text_or_null(insert, 8, source.facts.year);
    bind_text_or_null(insert, 9, source.facts.month);
    bind_text_or_null(insert, 10, source.facts.payroll_type);
    bind_text_or_null(insert, 11, source.facts.module_hash);
    insert_row(connection, insert, "sources");
}

void insert_how_compared(Connection& connection, std::int64_t cycle,
                         const ComparedSources& sources) {
    // Both rows are needed: cycle_rows joins each cycle to its 'ours' and its 'reference' row, and
    // would leave out a cycle that lacks either.
    insert_source(connection, cycle, "ours", sources.ours);
    insert_source(connection, cycle, "reference", sources.reference);
    Statement file =
        connection.prepare("INSERT INTO files (cycle, name, path, sha256) VALUES (?1, ?2, ?3, ?4)",
                           "cannot record the cycle in files");
    for (const FileRead& read : sources.files) {
        file.bind(1, cycle).bind(2, read.name).bind(3, read.path).bind(4, read.sha256);
        insert_row(connection, file, "files");
    }
    Statement option = connection.prepare(
        "INSERT INTO options (cycle, name, value, given) VALUES (?1, ?2, ?3, ?4)",
        "cannot record the cycle in options");
    for (const OptionSetting& setting : sources.options) {
        // A given of 0 marks a default and 1 an option that was set; null is left to cycles
        // recorded before version 2, where this is not known.
        option.bind(1, cycle)
            .bind(2, setting.name)
            .bind(3, setting.value)
            .bind(4, std::int64_t{setting.given ? 1 : 0});
        insert_row(connection, option, "options");
    }
}

void insert_tallies(Connection& connection, std::int64_t cycle, const Comparison& comparison) {
    Statement insert = connection.prepare(
        "INSERT INTO class_tallies (cycle, class, open_count, open_amount, accepted_count, "
        "accepted_amount) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        "cannot record the cycle in class_tallies");
    // A row is written for each class, also when its counts are 0. Matched keys have no row in
    // variances, so this table alone keeps their number. The class goes in by name, which makes
    // the names part of the file format: class_named refuses a register holding a name it cannot
    // find.
    for (std::size_t i = 0; i < kClasses; ++i) {
        const ClassTally& tally = comparison.classes[i];
        insert.bind(1, cycle)
            .bind(2, class_name(static_cast<VarianceClass>(i)))
            .bind(3, tally.open.count)
            .bind(4, tally.open.amount.text())
            .bind(5, tally.accepted.count)
            .bind(6, tally.accepted.amount.text());
        insert_row(connection, insert, "class_tallies");
    }
}

void insert_variances(Connection& connection, std::int64_t cycle, const Comparison& comparison) {
    Statement insert = connection.prepare(
        "INSERT INTO variances (cycle, position, loan, employee, reference_employee, concept, "
        "ours, reference, difference, class, accepted, reason, diagnosis) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
        "cannot record the cycle in variances");
    std::int64_t position = 0;
    for (const Variance& v : comparison.variances) {
        // Positions start at 1 and keep the comparison's order, largest difference first, which
        // read_failed_acceptances uses to sort its keys.
        ++position;
        // With 10000 variances this looks for an interruption at rows 4096 and 8192; the check
        // before the commit in record_in covers the rest.
        if (position % 4096 == 0) db::check_interruption("recording the cycle");
        // A variance with no concept stores an empty text, not null. read_failed_acceptances needs
        // this, as in SQL null = null is not true and such loans would never be paired between
        // cycles.
        insert.bind(1, cycle)
            .bind(2, position)
            .bind_static(3, v.loan)
            .bind_static(4, v.employee)
            .bind_static(5, v.details().reference_employee)
            .bind_static(6, v.concept_code);
        bind_amount(insert, 7, v.ours);
        bind_amount(insert, 8, v.reference);
        insert.bind(9, v.difference.text())
            .bind(10, class_name(v.klass))
            .bind(11, std::int64_t{v.accepted ? 1 : 0})
            .bind_static(12, v.details().reason);
        if (v.details().diagnosis) {
            insert.bind(13, diagnosis_text(*v.details().diagnosis));
        } else {
            insert.bind_null(13);
        }
        insert_row(connection, insert, "variances");
    }
}

std::int64_t insert_cycle(Connection& connection, const std::string& recorded_at,
                          const std::string& program) {
    // An empty table gives 0 + 1 = 1, and a highest cycle of 7 gives 8. The number is read in the
    // same transaction as the insert, so another writer cannot commit the same number in between.
    Statement next = connection.prepare("SELECT coalesce(max(cycle), 0) + 1 FROM cycles",
                                        "cannot number the cycle");
    next.step();
    const std::int64_t cycle = next.integer(0);
    Statement insert =
        connection.prepare("INSERT INTO cycles (cycle, recorded_at, program) VALUES (?1, ?2, ?3)",
                           "cannot record the cycle in cycles");
    insert.bind(1, cycle).bind(2, recorded_at).bind(3, program);
    insert_row(connection, insert, "cycles");
    return cycle;
}

std::int64_t record_in(Connection& connection, std::int64_t version, const std::string& recorded_at,
                       const Comparison& comparison) {
    // Leaving before commit, by an exception from any step, undoes the new tables, the upgrades
    // and the rows together.
    db::Transaction transaction{connection};
    // Version 0 stands for a new register. The upgrades run in sequence: version 1 takes both
    // steps, version 2 only the second, version 3 none.
    if (version == 0) create_register(connection);
    if (version == 1) upgrade_to_version_2(connection);
    if (version == 1 || version == 2) upgrade_to_version_3(connection);
    // The cycle's own row comes first, because the other tables' rows carry its number and refer
    // to it.
    const std::int64_t cycle = insert_cycle(connection, recorded_at, comparison.sources.program);
    insert_how_compared(connection, cycle, comparison.sources);
    insert_tallies(connection, cycle, comparison);
    insert_variances(connection, cycle, comparison);
    // The last point at which an interruption can still abandon the cycle whole.
    db::check_interruption("recording the cycle");
    transaction.commit();
    return cycle;
}

void check_register_file(const std::string& path) {
    // The kind of path is tested before its contents are read for the SQLite header, and both
    // before a connection is opened, so the message names what is actually there.
    if (const auto what = db::not_a_file(path)) {
        throw BadDatabase{path + ": " + *what + ", not a register file"};
    }
    if (!has_sqlite_header(path)) {
        throw BadDatabase{path + ": not a cycle register (not an SQLite database)"};
    }
}

Decimal decimal_column(const Statement& row, int column, const std::string& path) {
    // Text that is no decimal stops the reading; taking it as 0 would quietly falsify the totals
    // and trends.
    const std::optional<Decimal> value = Decimal::parse(row.text(column));
    if (!value) {
        throw BadDatabase{path + ": an amount of the register is not a decimal number: \"" +
                          std::string{row.text(column)} + "\""};
    }
    return *value;
}

// Counts are never below 0 nor past int64 in sum, so a trend between two
// of them is always a number.
void add_to(Tally& tally, std::int64_t count, const Decimal& amount, const std::string& path) {
    const std::optional<Decimal> total = sum(tally.amount, amount);
    if (!total) throw BadDatabase{path + ": the register's amounts add up past a decimal's digits"};
    if (count < 0) {
        throw BadDatabase{path + ": a count of the register is below 0: " + std::to_string(count)};
    }
    // The builtin returns true when the sum passes int64, as 9223372036854775807 + 1 does, where a
    // plain signed addition would be undefined.
    if (__builtin_add_overflow(tally.count, count, &tally.count)) {
        throw BadDatabase{path + ": the register's counts add up past a count's range"};
    }
    tally.amount = *total;
}

// Reads five columns in a row from `first`: path, kind, run id, period, SHA-256. The order of the
// SELECT in cycle_rows must stay in step with this, with ours at 2 to 6 and the reference at 7 to
// 11.
RecordedSource source_of(const Statement& row, int first) {
    RecordedSource source;
    source.path = row.text(first);
    source.kind = row.text(first + 1);
    source.run_id = row.is_null(first + 2) ? 0 : row.integer(first + 2);
    source.period = row.text(first + 3);
    if (!row.is_null(first + 4)) source.sha256 = std::string{row.text(first + 4)};
    return source;
}

std::vector<CycleSummary> cycle_rows(Connection& connection) {
    // This and the other reading queries name no column that an upgrade adds, so registers of
    // versions 1 and 2 are read without being changed. The order by cycle is what makes the
    // previous element the previous cycle.
    Statement rows = connection.prepare(
        "SELECT c.cycle, c.recorded_at, o.path, o.kind, o.run_id, o.period, o.sha256, r.path, "
        "r.kind, r.run_id, r.period, r.sha256 FROM cycles c "
        "JOIN sources o ON o.cycle = c.cycle AND o.side = 'ours' "
        "JOIN sources r ON r.cycle = c.cycle AND r.side = 'reference' ORDER BY c.cycle",
        "cannot read the register's cycles");
    std::vector<CycleSummary> cycles;
    while (rows.step()) {
        CycleSummary cycle;
        cycle.cycle = rows.integer(0);
        cycle.recorded_at = rows.text(1);
        cycle.ours = source_of(rows, 2);
        cycle.reference = source_of(rows, 7);
        cycles.push_back(std::move(cycle));
    }
    return cycles;
}

VarianceClass class_named(std::string_view name, const std::string& path) {
    for (std::size_t k = 0; k < kClasses; ++k) {
        if (class_name(static_cast<VarianceClass>(k)) == name) return static_cast<VarianceClass>(k);
    }
    // Skipping an unknown class would make the open total too small, so the whole reading fails.
    throw BadDatabase{path + ": the register holds a class this program does not know: \"" +
                      std::string{name} + "\""};
}

void read_tallies(Connection& connection, CycleSummary& cycle) {
    const std::string& path = connection.path();
    Statement rows = connection.prepare(
        "SELECT class, open_count, open_amount, accepted_count, accepted_amount FROM "
        "class_tallies WHERE cycle = ?1",
        "cannot read the register's class tallies");
    rows.bind(1, cycle.cycle);
    while (rows.step()) {
        const VarianceClass klass = class_named(rows.text(0), path);
        const Decimal open = decimal_column(rows, 2, path);
        const Decimal accepted = decimal_column(rows, 4, path);
        ClassTally& tally = cycle.classes[static_cast<std::size_t>(klass)];
        add_to(tally.open, rows.integer(1), open, path);
        add_to(tally.accepted, rows.integer(3), accepted, path);
        // Matched keys are kept per class but stay out of the totals of variances: with 90
        // matched, 2 rounding and 3 differ open, cycle.open.count is 5.
        if (klass == VarianceClass::Matched) continue;
        add_to(cycle.open, rows.integer(1), open, path);
        add_to(cycle.accepted, rows.integer(3), accepted, path);
    }
}

void read_failed_acceptances(Connection& connection, CycleSummary& cycle, std::int64_t before) {
    // Finds variances open in this cycle whose loan and concept were accepted in cycle `before`.
    // The class is not compared, so an accepted rounding that is now an open differ is found too;
    // a variance that no longer occurs is not.
    Statement rows = connection.prepare(
        "SELECT n.loan, n.concept FROM variances n WHERE n.cycle = ?1 AND n.accepted = 0 AND "
        "EXISTS (SELECT 1 FROM variances p WHERE p.cycle = ?2 AND p.accepted = 1 AND "
        "p.loan = n.loan AND p.concept = n.concept) ORDER BY n.position",
        "cannot read the register's variances");
    rows.bind(1, cycle.cycle).bind(2, before);
    while (rows.step()) {
        std::string key{rows.text(0)};
        // Gives "L-1 PRES", or "L-1" alone for a variance with no concept.
        if (!rows.text(1).empty()) key += " " + std::string{rows.text(1)};
        cycle.failed_acceptances.push_back(std::move(key));
    }
}

}  // namespace

std::int64_t record_cycle(const std::string& path, const std::string& recorded_at,
                          const Comparison& comparison) {
    std::error_code error;
    // Not the opposite of `fresh`: an empty file that was already there is filled as a new
    // register, but is not removed on failure, since this call did not make it.
    const bool existed = fs::exists(path, error);
    const bool fresh = is_new_register(path);
    if (!fresh) check_register_file(path);
    if (!existed) {
        // A second signal ends the command at once: no empty register left
        // behind then either, nor its journal.
        for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
            // Named before the connection creates anything, and together with the journal, WAL and
            // shared-memory files SQLite may put beside the database.
            db::remove_on_interruption(path + suffix);
        }
    }
    try {
        Connection connection{path, fresh ? Connection::Mode::Create : Connection::Mode::ReadWrite};
        const std::int64_t version = fresh ? 0 : check_register(connection);
        const std::int64_t cycle = record_in(connection, version, recorded_at, comparison);
        connection.close();
        // Comes after the commit and the close, when the register is complete and a later
        // interruption must no longer remove it.
        db::forget_on_interruption();
        return cycle;
    } catch (...) {
        // The connection was destroyed when the exception left the try block, so the file is
        // closed by now.
        if (!existed) fs::remove(path, error);  // no empty register left behind
        throw;
    }
}

std::vector<CycleSummary> read_cycles(const std::string& path) {
    std::error_code error;
    if (!fs::exists(path, error)) throw BadDatabase{path + ": no such register"};
    check_register_file(path);
    Connection connection{path, Connection::Mode::ReadOnly};
    check_register(connection);
    // Cycles, tallies and variances are read by separate queries; one transaction makes them see
    // the same state even if another process records a cycle meanwhile.
    const db::ReadTransaction snapshot{connection};
    std::vector<CycleSummary> cycles = cycle_rows(connection);
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        read_tallies(connection, cycles[i]);
        // The cycle before is taken from the list, not worked out as the number less 1, so a gap
        // in the numbers does no harm. The first cycle has nothing to compare with.
        if (i > 0) read_failed_acceptances(connection, cycles[i], cycles[i - 1].cycle);
        // Stops at the first match, so the earliest cycle is named: with reference hashes A, B, A,
        // A, the third and fourth cycles both point to the first. 0 can mean "not seen" because
        // cycles are numbered from 1.
        for (std::size_t j = 0; j < i && cycles[i].reference_seen_in == 0; ++j) {
            // Two empty optionals compare equal, so without this test two references with no
            // SHA-256 would pass for the same file.
            if (cycles[j].reference.sha256 &&
                cycles[j].reference.sha256 == cycles[i].reference.sha256) {
                cycles[i].reference_seen_in = cycles[j].cycle;
            }
        }
    }
    return cycles;
}

bool is_register(const std::string& path) {
    std::error_code error;
    // A file that is not SQLite answers false before any connection is opened. The version is not
    // looked at, so a register of a later version is still true here, though read_cycles refuses
    // it.
    if (!fs::is_regular_file(path, error) || !has_sqlite_header(path)) return false;
    Connection connection{path, Connection::Mode::ReadOnly};
    Statement id = connection.prepare("PRAGMA application_id");
    return id.step() && id.integer(0) == kRegisterApplicationId;
}

std::optional<OpenTrend> open_trend(const std::vector<CycleSummary>& cycles, std::size_t i) {
    // The first cycle has no trend, nor has an index past the end.
    if (i == 0 || i >= cycles.size()) return std::nullopt;
    const std::optional<Decimal> amount =
        difference(cycles[i].open.amount, cycles[i - 1].open.amount);
    if (!amount) return std::nullopt;
    // The counts can be subtracted unchecked because add_to keeps them from 0 to the int64
    // maximum. From 5 open worth 1200 to 3 worth 1500 the trend is -2 and 300, which trend_text
    // writes as "-2 / +300".
    return OpenTrend{cycles[i].open.count - cycles[i - 1].open.count, *amount};
}

std::string trend_text(const std::optional<OpenTrend>& trend) {
    if (!trend) return "-";
    const std::string amount = trend->amount.text();
    // to_string writes the minus itself, so only the plus is added; an unchanged count reads "+0".
    return (trend->count < 0 ? "" : "+") + std::to_string(trend->count) + " / " +
           (trend->amount.negative() ? "" : "+") + amount;
}

std::vector<std::string> cycle_flags(const std::vector<CycleSummary>& cycles, std::size_t i) {
    std::vector<std::string> flags;
    const CycleSummary& cycle = cycles.at(i);
    for (const std::string& key : cycle.failed_acceptances) {
        // The index i - 1 is reached only when there are failed acceptances, which read_cycles
        // fills in from the second cycle on. A flag reads "L-1 PRES accepted in cycle 4, open
        // now".
        flags.push_back(key + " accepted in cycle " + std::to_string(cycles.at(i - 1).cycle) +
                        ", open now");
    }
    if (cycle.reference_seen_in != 0) {
        flags.push_back("the reference is the file of cycle " +
                        std::to_string(cycle.reference_seen_in) + " (the same SHA-256)");
    }
    return flags;
}

}  // namespace talvo::standin::compare
