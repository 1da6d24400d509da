#include "standin/db/schema_upgrade.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "standin/db/interruption.h"
#include "standin/db/schema.h"
#include "standin/db/table_definition.h"
#include "standin/output/progress.h"

namespace talvo::standin::db {
namespace {

// The tables whose definition changed from version 1, parents first.
constexpr const char* kRebuilt[] = {"periods",  "payroll_types", "runs",
                                    "postings", "trace_lines",   "loan_results"};
constexpr const char* kResultsTables[] = {"postings", "trace_lines", "loan_results"};
// Goes into SQL text unquoted, so it must stay a plain identifier; runs is built as
// talvo_new_runs.
constexpr const char* kNewPrefix = "talvo_new_";

// A name as an SQL identifier, whatever its characters.
std::string quoted_name(std::string_view name) {
    std::string quoted = "\"";
    for (const char c : name) {
        quoted += c;
        // A quote inside the name is doubled: a"b becomes "a""b".
        if (c == '"') quoted += '"';
    }
    return quoted + '"';
}

// A column's declared type when it is a plain type name ("VARCHAR(10)"),
// else none: it goes into SQL text.
std::string plain_type(std::string_view type) {
    // DECIMAL(10,2) passes; a type holding a quote or a semicolon gives an empty string, and the
    // column is then added without a type. An empty type passes as it is.
    const bool plain = std::all_of(type.begin(), type.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == ' ' || c == '(' || c == ')' || c == ',' || c == '+' || c == '-';
    });
    return plain ? std::string{type} : std::string{};
}

struct Column {
    std::string name;
    std::string type;
    bool generated = false;  // computed: not copied
};

std::vector<Column> columns_of(Connection& connection, std::string_view table) {
    Statement columns =
        connection.prepare("SELECT name, type, hidden IN (2, 3) FROM pragma_table_xinfo(?1)");
    columns.bind(1, table);
    std::vector<Column> found;
    while (columns.step()) {
        found.push_back(
            {std::string{columns.text(0)}, std::string{columns.text(1)}, columns.integer(2) != 0});
    }
    return found;
}

std::string stored_sql(Connection& connection, std::string_view table) {
    Statement sql =
        connection.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1");
    sql.bind(1, table);
    return sql.step() ? std::string{sql.text(0)} : std::string{};
}

// `ours` (CREATE TABLE name (...)) with the user's column definitions added
// after its own columns, before its table constraints.
std::string with_user_columns(const std::string& ours, const std::vector<std::string>& added) {
    if (added.empty()) return ours;
    const auto definition = parse_table_definition(ours);
    if (!definition) throw DatabaseError{"schema.sql: a table it cannot take apart"};
    std::size_t at = definition->close;
    for (const TablePart& part : definition->parts) {
        if (part.column_name.empty()) {
            at = part.begin;
            break;
        }
    }
    std::string columns;
    for (const std::string& column : added) {
        if (!columns.empty()) columns += ", ";
        columns += column;
    }
    columns = at == definition->close ? ", " + columns : columns + ", ";
    return ours.substr(0, at) + columns + ours.substr(at);
}

struct SchemaObject {
    std::string type;
    std::string name;
    std::string table;
    std::string sql;
};

// The current schema's objects, as SQLite itself reads schema.sql.
std::vector<SchemaObject> current_objects() {
    Connection fresh{":memory:", Connection::Mode::Create};
    fresh.exec(schema_sql());
    // Rows without sql are the indexes SQLite makes itself for UNIQUE and PRIMARY KEY, and sqlite_
    // names are its own tables; neither can be created by a statement. Rowid order is the order of
    // creation.
    Statement rows = fresh.prepare(
        "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE sql IS NOT NULL "
        "AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
    std::vector<SchemaObject> objects;
    while (rows.step()) {
        objects.push_back({std::string{rows.text(0)}, std::string{rows.text(1)},
                           std::string{rows.text(2)}, std::string{rows.text(3)}});
    }
    return objects;
}

// The reference points into `objects`, which must outlive it.
const SchemaObject& table_object(const std::vector<SchemaObject>& objects, std::string_view name) {
    for (const SchemaObject& object : objects) {
        if (object.type == "table" && object.name == name) return object;
    }
    throw DatabaseError{"schema.sql has no table " + std::string{name}};
}

void rebuild(Connection& connection, const SchemaObject& table) {
    const std::string& name = table.name;
    const std::string created = "CREATE TABLE " + name + " ";
    if (table.sql.rfind(created, 0) != 0) {
        throw DatabaseError{"schema.sql: table " + name + " is not written as CREATE TABLE " +
                            name + " (...)"};
    }
    const std::string new_name = kNewPrefix + name;

    // The user's own columns come along, each defined as the user wrote it.
    const auto present = columns_of(connection, name);
    const auto old_definition = parse_table_definition(stored_sql(connection, name));
    std::vector<std::string> ours;
    {
        Connection fresh{":memory:", Connection::Mode::Create};
        fresh.exec(table.sql.c_str());
        for (const Column& column : columns_of(fresh, name)) ours.push_back(column.name);
    }
    const auto is_ours = [&](const Column& column) {
        return std::find(ours.begin(), ours.end(), column.name) != ours.end();
    };
    std::vector<std::string> added;
    for (const Column& column : present) {
        if (is_ours(column)) continue;
        const TablePart* written =
            old_definition ? find_column(*old_definition, column.name) : nullptr;
        added.push_back(written != nullptr
                            ? written->text
                            : quoted_name(column.name) + " " + plain_type(column.type));
    }
    // One statement, whatever the user's definitions hold.
    const std::string definition = with_user_columns(table.sql, added);
    connection
        .prepare("CREATE TABLE " + new_name + " " + definition.substr(created.size()),
                 "cannot make table " + name + " anew")
        .step();

    std::string columns;
    std::string values;
    for (const Column& column : present) {
        if (column.generated) continue;
        if (!columns.empty()) {
            columns += ", ";
            values += ", ";
        }
        columns += quoted_name(column.name);
        values += is_ours(column) && column.name == "code"
                      ? "CASE WHEN typeof(code) = 'blob' THEN CAST(code AS TEXT) ELSE code END"
                      : quoted_name(column.name);
    }
    const bool results = std::any_of(std::begin(kResultsTables), std::end(kResultsTables),
                                     [&](const char* other) { return name == other; });
    connection.exec(("INSERT INTO " + new_name + " (" + columns + ") SELECT " + values + " FROM " +
                     name + (results ? " WHERE run_id IN (SELECT run_id FROM runs)" : ""))
                        .c_str(),
                    "cannot copy the rows of " + name);

    // The user's indexes and triggers on the table go with it; made again.
    std::vector<std::string> kept;
    {
        Statement own = connection.prepare(
            "SELECT sql FROM sqlite_master WHERE tbl_name = ?1 AND type IN ('index', 'trigger') "
            "AND sql IS NOT NULL");
        own.bind(1, name);
        while (own.step()) kept.emplace_back(own.text(0));
    }
    connection.exec(("DROP TABLE " + name).c_str());
    connection.exec(("ALTER TABLE " + new_name + " RENAME TO " + name).c_str());
    for (const std::string& sql : kept) connection.exec(sql.c_str());
}

// SQLite's message names the table being filled ("UNIQUE constraint failed:
// talvo_new_periods.code"): the user knows it by the name it keeps.
std::string without_new_prefix(std::string text) {
    const std::string_view prefix = kNewPrefix;
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) {
        text.erase(at, prefix.size());
    }
    return text;
}

// A column of the user's that has the name of one a version adds: the
// upgrade cannot add ours beside it, nor take the user's values for ours.
void refuse_users_column(Connection& connection, std::string_view table, std::string_view column,
                         int version) {
    Statement found = connection.prepare(
        "SELECT name FROM pragma_table_xinfo(?1) WHERE name = ?2 COLLATE NOCASE");
    found.bind(1, table).bind(2, column);
    if (!found.step()) return;
    throw DatabaseError{"table " + std::string{table} + " has a column " +
                        std::string{found.text(0)} + " of its own, where version " +
                        std::to_string(version) + " adds its " + std::string{column} +
                        " column; rename it first"};
}

// Version 1: the changed tables rebuilt, the new indexes and triggers made.
void upgrade_from_1(Connection& connection, const std::vector<SchemaObject>& objects,
                    const std::string& unchanged) {
    // The highest run id ever used, a run deleted by hand included.
    Statement highest = connection.prepare(
        "SELECT max(coalesce((SELECT max(run_id) FROM runs), 0), "
        "coalesce((SELECT max(run_id) FROM postings), 0), "
        "coalesce((SELECT max(run_id) FROM trace_lines), 0), "
        "coalesce((SELECT max(run_id) FROM loan_results), 0))");
    highest.step();
    const std::int64_t last_run = highest.integer(0);
    highest.reset();

    // A million-loan file takes seconds a table: a progress line (on a
    // terminal) by the rows of the tables copied so far.
    std::vector<std::int64_t> rows;
    for (const char* name : kRebuilt) {
        Statement count =
            connection.prepare(std::string{"SELECT count(*) FROM "} + name, "cannot count");
        rows.push_back(count.step() ? count.integer(0) : 0);
    }
    Progress progress{"rows copied to schema version " + std::to_string(kSchemaVersion) + ":",
                      std::accumulate(rows.begin(), rows.end(), std::int64_t{0})};
    std::int64_t copied = 0;
    for (std::size_t i = 0; i < std::size(kRebuilt); ++i) {
        check_interruption(unchanged);
        rebuild(connection, table_object(objects, kRebuilt[i]));
        copied += rows[i];
        progress.advance_to(copied);
    }
    progress.finishing();
    for (const SchemaObject& object : objects) {
        if (object.type != "table") connection.exec(object.sql.c_str());
    }
    Statement sequence = connection.prepare(
        "INSERT INTO sqlite_sequence (name, seq) SELECT 'runs', ?1 "
        "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'runs')");
    sequence.bind(1, last_run);
    sequence.step();
    Statement raise =
        connection.prepare("UPDATE sqlite_sequence SET seq = max(seq, ?1) WHERE name = 'runs'");
    raise.bind(1, last_run);
    raise.step();
}

// Version 2: the run's label, a column added to runs as schema.sql defines
// it. No row is rewritten, so the table is not rebuilt.
void upgrade_from_2(Connection& connection, const std::vector<SchemaObject>& objects) {
    const auto runs = parse_table_definition(table_object(objects, "runs").sql);
    const TablePart* label = runs ? find_column(*runs, "label") : nullptr;
    if (label == nullptr) throw DatabaseError{"schema.sql: table runs has no column label"};
    connection.exec(("ALTER TABLE runs ADD COLUMN " + label->text).c_str(),
                    "cannot add the column label to runs");
}

// Upgrades a file found at version `from`; false, having changed nothing,
// when the transaction finds it at another version (another connection
// upgraded it meanwhile).
bool upgraded(Connection& connection, std::int64_t from) {
    const std::vector<SchemaObject> objects = current_objects();
    const std::string path = connection.path();
    // Outside any transaction, as SQLite needs them: no cascade while tables
    // are dropped, and no rewriting of views and triggers by a rename.
    connection.exec("PRAGMA foreign_keys = OFF");
    connection.exec("PRAGMA legacy_alter_table = ON");
    try {
        const std::string unchanged =
            "nothing changed; " + path + " stays at schema version " + std::to_string(from);
        Transaction transaction{connection, unchanged};
        if (schema_version(connection) != from) {
            connection.exec("PRAGMA legacy_alter_table = OFF");
            return false;
        }
        refuse_users_column(connection, "runs", "label", kRunLabelVersion);
        if (from == 1) {
            upgrade_from_1(connection, objects, unchanged);
        } else {
            upgrade_from_2(connection, objects);
        }
        connection.exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
        // Once the commit begins, a signal waits for it, and then stops the
        // command with the upgrade done.
        hold_interruption();
        check_interruption(unchanged);
        transaction.commit();
        if (const int signal = interruption_signal(); signal != 0) {
            connection.exec("PRAGMA legacy_alter_table = OFF");
            throw Interrupted{signal, "interrupted once the upgrade had begun its commit: " + path +
                                          " is at schema version " +
                                          std::to_string(kSchemaVersion) +
                                          "; nothing else was done"};
        }
        release_interruption();
    } catch (const DatabaseLocked&) {
        throw;
    } catch (const Interrupted&) {
        throw;
    } catch (const std::exception& error) {
        release_interruption();
        connection.exec("PRAGMA legacy_alter_table = OFF");
        const std::string what = error.what();
        const std::string prefix = path + ": ";
        throw DatabaseError{
            path + ": cannot upgrade schema version " + std::to_string(from) + " to " +
            std::to_string(kSchemaVersion) + ": " +
            without_new_prefix(what.rfind(prefix, 0) == 0 ? what.substr(prefix.size()) : what)};
    }
    connection.exec("PRAGMA legacy_alter_table = OFF");
    return true;
}

}  // namespace

void upgrade_schema(Connection& connection) {
    for (std::int64_t from = schema_version(connection);
         from >= kOldestSchemaVersion && from < kSchemaVersion && !upgraded(connection, from);
         from = schema_version(connection)) {
    }
}

}  // namespace talvo::standin::db
