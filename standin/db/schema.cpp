#include "standin/db/schema.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "core/records.h"
#include "standin/db/record_columns.h"
#include "standin/db/schema_upgrade.h"
#include "standin/file_start.h"
#include "standin/run_file/run_file_values.h"

namespace talvo::standin::db {
namespace {

struct Table {
    std::string_view name;
    std::vector<std::string_view> columns;
    const records::RecordSpec* record = nullptr;  // its fields follow `columns`
    // Columns of a later version than the oldest read, with that version.
    std::vector<std::pair<std::string_view, int>> later_columns = {};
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
          "threads", "loans"},
         nullptr,
         {{"label", kRunLabelVersion}}},
        {"postings",
         {"run_id", "seq", "loan_position", "prestamo", "empleado", "concepto", "valor"}},
        {"trace_lines", {"run_id", "seq", "loan_position", "line"}},
        {"loan_results", {"run_id", "loan_position", "prestamo", "empleado", "f_ult_int", "per_i"}},
    };
    return kTables;
}

}  // namespace

std::int64_t schema_version(Connection& connection) {
    Statement version = connection.prepare("PRAGMA user_version");
    return version.step() ? version.integer(0) : 0;
}

bool has_run_labels(Connection& connection) {
    return schema_version(connection) >= kRunLabelVersion;
}

void check_schema(Connection& connection) {
    const std::string& path = connection.path();
    // A cycle register keeps its own schema version, which may equal ours:
    // without this it would be told as a payroll database missing a table.
    Statement application = connection.prepare("PRAGMA application_id");
    if (application.step() && application.integer(0) != 0) {
        throw BadDatabase{path +
                          ": not a payroll database (its application id marks another kind, "
                          "such as a cycle register)"};
    }
    const std::int64_t found = schema_version(connection);
    if (found == 0) {
        throw BadDatabase{path + ": not a payroll database (no schema version)"};
    }
    if (found < kOldestSchemaVersion || found > kSchemaVersion) {
        throw BadDatabase{path + ": schema version " + std::to_string(found) +
                          "; this program reads version " + std::to_string(kSchemaVersion) +
                          " (and upgrades versions " + std::to_string(kOldestSchemaVersion) +
                          " to " + std::to_string(kSchemaVersion - 1) + ")"};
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
        for (const auto& [column, since] : table.later_columns) {
            if (found >= since) wanted.emplace_back(column);
        }
        for (const std::string& column : wanted) {
            if (!present.contains(column)) {
                throw BadDatabase{path + ": table " + std::string{table.name} + " has no column " +
                                  column};
            }
        }
    }
}

namespace {

bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::string folder_of(const std::string& path) {
    const std::string folder = std::filesystem::path{path}.parent_path().string();
    return folder.empty() ? "." : folder;
}

// A connection that only reads and leaves no file behind. A read-only
// connection to a WAL database makes its -wal and -shm files and, unable to
// write, cannot remove them when it closes; and in a folder it cannot write
// it cannot open the database at all. So: while no other connection has the
// log open (no -wal file), a connection that may write opens it with
// query_only set, and as the last to close removes both files; without
// write access nothing else of this user can write either, and the file is
// read as immutable, with no log and no locks. A -wal file that is there
// belongs to another connection, and is used as it is.
std::unique_ptr<Connection> open_for_reading(const std::string& path, int lock_wait_ms) {
    if (!is_wal_file(path) || exists(path + "-wal")) {
        try {
            return std::make_unique<Connection>(path, Connection::Mode::ReadOnly, lock_wait_ms);
        } catch (const BadDatabase&) {
            if (exists(path + "-wal") && !exists(path + "-shm") &&
                ::access(folder_of(path).c_str(), W_OK) != 0) {
                throw BadDatabase{path +
                                  ": cannot read: its -wal file is there without its "
                                  "-shm file, in a folder this user cannot write"};
            }
            throw;
        }
    }
    if (::access(path.c_str(), W_OK) == 0 && ::access(folder_of(path).c_str(), W_OK) == 0) {
        auto connection =
            std::make_unique<Connection>(path, Connection::Mode::ReadWrite, lock_wait_ms);
        connection->exec("PRAGMA query_only = ON");
        return connection;
    }
    return std::make_unique<Connection>(Connection::Uri{file_uri(path) + "?immutable=1"}, path,
                                        Connection::Mode::ReadOnly, lock_wait_ms);
}

// What the system says of a file that cannot be opened for reading, in the
// words every other input is refused with ("no such file or directory", not
// SQLite's "unable to open database file"); nothing when it can be.
std::optional<std::string> why_unreadable(const std::string& path) {
    const int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file >= 0) {
        ::close(file);
        return std::nullopt;
    }
    std::string reason = std::generic_category().message(errno);
    if (!reason.empty()) {
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    }
    return reason;
}

}  // namespace

std::string held_values(Connection& connection, std::string_view table, std::string_view column) {
    constexpr std::int64_t kShown = 5;
    const std::string name{table};
    const std::string field{column};
    Statement count = connection.prepare("SELECT count(DISTINCT " + field + ") FROM " + name);
    const std::int64_t held = count.step() ? count.integer(0) : 0;
    Statement rows =
        connection.prepare("SELECT DISTINCT CAST(" + field + " AS TEXT) FROM " + name + " WHERE " +
                           field + " IS NOT NULL ORDER BY 1 LIMIT " + std::to_string(kShown));
    std::string values;
    while (rows.step()) {
        if (!values.empty()) values += ", ";
        values += quoted_text(rows.text(0));
    }
    if (held > kShown) values += " and " + std::to_string(held - kShown) + " more";
    return values;
}

std::unique_ptr<Connection> open_payroll_database(const std::string& path, Connection::Mode mode,
                                                  int lock_wait_ms) {
    // Refused before SQLite sees it: a FIFO would block the open for good,
    // and a directory gives only "disk I/O error".
    if (const auto what = not_a_file(path)) {
        throw BadDatabase{path + ": " + *what + ", not a database file"};
    }
    if (!has_sqlite_header(path)) {
        // Tell a missing or unreadable file from one that is something else.
        if (const auto reason = why_unreadable(path)) {
            throw BadDatabase{path + ": cannot read: " + *reason};
        }
        throw BadDatabase{path + ": not an SQLite database"};
    }
    auto connection = mode == Connection::Mode::ReadOnly
                          ? open_for_reading(path, lock_wait_ms)
                          : std::make_unique<Connection>(path, mode, lock_wait_ms);
    check_schema(*connection);
    if (mode != Connection::Mode::ReadOnly && schema_version(*connection) < kSchemaVersion) {
        upgrade_schema(*connection);
    }
    return connection;
}

}  // namespace talvo::standin::db
