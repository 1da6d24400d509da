#include "standin/db/schema.h"

#include <algorithm>
#include <set>
#include <vector>

#include "host/records.h"
#include "standin/db/record_columns.h"
#include "standin/db/schema_upgrade.h"

namespace talvo::standin::db {
namespace {

struct Table {
    std::string_view name;
    std::vector<std::string_view> columns;
    const records::RecordSpec* record = nullptr;  // its fields follow `columns`
};

const std::vector<Table>& tables() {
    static const std::vector<Table> kTables{
        {"periods", {"code", "glo_ano", "glo_mes"}, &records::kPeriodRecord},
        {"payroll_types", {"code"}, &records::kPayrollTypeRecord},
        {"settings", {"name", "value"}},
        {"concept_settings", {"concept", "name", "value"}},
        {"concepts", {"position"}, &records::kConceptRecord},
        {"loans", {"position", "concept"}, &records::kLoanRecord},
        {"balances", {"position", "loan", "concept", "balance"}},
        {"runs",
         {"run_id", "settled_at", "period", "payroll_type", "module", "module_hash", "host_version",
          "threads", "loans"}},
        {"postings",
         {"run_id", "seq", "loan_position", "prestamo", "empleado", "concepto", "valor"}},
        {"trace_lines", {"run_id", "seq", "loan_position", "line"}},
        {"loan_results", {"run_id", "loan_position", "prestamo", "empleado", "f_ult_int", "per_i"}},
    };
    return kTables;
}

}  // namespace

void check_schema(Connection& connection) {
    const std::string& path = connection.path();
    Statement version = connection.prepare("PRAGMA user_version");
    const std::int64_t found = version.step() ? version.integer(0) : 0;
    if (found == 0) {
        throw BadDatabase{path + ": not a payroll database (no schema version)"};
    }
    if (found < kOldestSchemaVersion || found > kSchemaVersion) {
        throw BadDatabase{path + ": schema version " + std::to_string(found) +
                          "; this program reads version " + std::to_string(kSchemaVersion) +
                          " (and upgrades version " + std::to_string(kOldestSchemaVersion) + ")"};
    }
    Statement columns = connection.prepare("SELECT name FROM pragma_table_info(?1)");
    for (const Table& table : tables()) {
        columns.reset();
        columns.bind(1, table.name);
        std::set<std::string, std::less<>> present;
        while (columns.step()) present.emplace(columns.text(0));
        if (present.empty()) {
            throw BadDatabase{path + ": missing table " + std::string{table.name}};
        }
        std::vector<std::string> wanted{table.columns.begin(), table.columns.end()};
        if (table.record != nullptr) {
            for (const records::FieldSpec& field : table.record->fields) {
                wanted.push_back(column_name(field));
            }
        }
        for (const std::string& column : wanted) {
            if (!present.contains(column)) {
                throw BadDatabase{path + ": table " + std::string{table.name} + " has no column " +
                                  column};
            }
        }
    }
}

std::unique_ptr<Connection> open_payroll_database(const std::string& path, Connection::Mode mode,
                                                  int lock_wait_ms) {
    if (!has_sqlite_header(path)) {
        // Tell a missing or unreadable file from one that is something else.
        auto probe = std::make_unique<Connection>(path, Connection::Mode::ReadOnly, lock_wait_ms);
        throw BadDatabase{path + ": not an SQLite database"};
    }
    auto connection = std::make_unique<Connection>(path, mode, lock_wait_ms);
    check_schema(*connection);
    if (mode != Connection::Mode::ReadOnly) {
        Statement version = connection->prepare("PRAGMA user_version");
        const bool old = version.step() && version.integer(0) < kSchemaVersion;
        version.reset();
        if (old) upgrade_schema(*connection);
    }
    return connection;
}

}  // namespace talvo::standin::db
