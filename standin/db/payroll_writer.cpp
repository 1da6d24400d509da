/*
 * Writes payroll records as table rows, and builds the database that holds them under a temporary
 * name until it is complete. PayrollWriter takes its column lists from the record descriptions, so
 * the values must be given in the same order as those lists. NewDatabase creates the file and its
 * schema; once the rows are in, publish() moves everything into the one file, syncs it and links
 * it to its final name. Without a successful publish() the destructor removes the temporary files,
 * so the final path never shows a half-written database.
 */
#include "standin/db/payroll_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

#include "core/records.h"
#include "standin/db/interruption.h"
#include "standin/db/record_columns.h"
#include "standin/db/schema.h"

namespace talvo::standin::db {

namespace {

// loan() must give its values in this order: position, concept code, then the fields of the
// record.
std::vector<std::string> loan_columns() {
    std::vector<std::string> columns{"position", "concept"};
    for (std::string& name : column_names(records::kLoanRecord)) columns.push_back(std::move(name));
    return columns;
}

}  // namespace

PayrollWriter::PayrollWriter(Connection& connection)
    : connection_(connection),
      loans_(connection, "loans", loan_columns()),
      balances_(connection, "balances", {"position", "loan", "concept", "balance"}, 64,
                RowInserter::OnConflict::LeaveOut) {}

void PayrollWriter::period(std::string_view code, const RunData& data) {
    // Three parameters come before the record, so its fields start at ?4; the start given to
    // parameter_list() and to bind_record() must stay the same.
    Statement insert = connection_.prepare(
        "INSERT INTO periods (code, glo_ano, glo_mes, " + column_list(records::kPeriodRecord) +
        ") VALUES (?1, ?2, ?3, " + parameter_list(records::kPeriodRecord, 4) + ")");
    insert.bind(1, code).bind(2, data.glo_ano).bind(3, data.glo_mes);
    bind_record(insert, 4, records::kPeriodRecord, data.period.data());
    insert.step();
}

void PayrollWriter::payroll_type(std::string_view code, const PayrollTypeBuffer& record) {
    Statement insert = connection_.prepare(
        "INSERT INTO payroll_types (code, " + column_list(records::kPayrollTypeRecord) +
        ") VALUES (?1, " + parameter_list(records::kPayrollTypeRecord, 2) + ")");
    insert.bind(1, code);
    bind_record(insert, 2, records::kPayrollTypeRecord, record.data());
    insert.step();
}

void PayrollWriter::settings(const RunData& data) {
    Statement setting = connection_.prepare("INSERT INTO settings (name, value) VALUES (?1, ?2)");
    for (const auto& [name, value] : data.settings) {
        // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
        // comes before the new values.
        setting.reset();
        setting.bind(1, name).bind(2, value);
        setting.step();
    }
    Statement of_concept = connection_.prepare(
        "INSERT INTO concept_settings (concept, name, value) VALUES (?1, ?2, ?3)");
    for (const auto& [code, settings] : data.concept_settings) {
        for (const auto& [name, value] : settings) {
            of_concept.reset();
            of_concept.bind(1, code).bind(2, name).bind(3, value);
            of_concept.step();
        }
    }
}

void PayrollWriter::concept_row(std::int64_t position, const ConceptBuffer& record) {
    Statement insert = connection_.prepare("INSERT INTO concepts (position, " +
                                           column_list(records::kConceptRecord) + ") VALUES (?1, " +
                                           parameter_list(records::kConceptRecord, 2) + ")");
    insert.bind(1, position);
    bind_record(insert, 2, records::kConceptRecord, record.data());
    insert.step();
}

void PayrollWriter::loan(std::int64_t position, std::string_view concept_code,
                         const LoanBuffer& record) {
    // Checked at each loan, so that a signal stops a long run between two rows and the exception
    // unwinds it.
    check_interruption(connection_.path() + " was not created");
    loans_.value(position).value(concept_code);
    insert_record(loans_, records::kLoanRecord, record.data());
}

void PayrollWriter::balance(std::int64_t position, const Balance& balance) {
    balances_.value(position)
        .value(std::string_view{balance.loan})
        .value(std::string_view{balance.concept_code})
        .value(balance.balance);
}

// Call it after the last loan() and balance(), so that no row stays behind in an inserter.
void PayrollWriter::flush() {
    loans_.flush();
    balances_.flush();
}

namespace {

constexpr const char* kCompanions[] = {"", "-wal", "-shm", "-journal"};

std::string system_error(int error) {
    return std::generic_category().message(error);
}

// fsync of a file or folder by its path.
bool synced(const std::string& path, int flags) {
    const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
    if (descriptor < 0) return false;
    // The close comes first in the test below, so the descriptor is released even when the fsync
    // failed.
    const bool done = ::fsync(descriptor) == 0;
    return ::close(descriptor) == 0 && done;
}

// A bare "run.db" has no parent path and gives ".", while "/data/run.db" gives "/data".
std::string folder_of(const std::string& path) {
    const std::string folder = std::filesystem::path{path}.parent_path().string();
    return folder.empty() ? "." : folder;
}

}  // namespace

NewDatabase::NewDatabase(std::string path) : path_(std::move(path)) {
    std::error_code error;
    // The status of the link itself is asked for, so a symbolic link to nothing counts as existing
    // too.
    if (std::filesystem::exists(std::filesystem::symlink_status(path_, error))) {
        throw BadDatabase{path_ + ": exists already; a new database is not written over a file"};
    }
    std::random_device seed;
    // In the same folder as the final path, since link() cannot cross file systems; the random
    // number keeps two runs for the same path apart.
    temporary_ = path_ + ".new-" + std::to_string(seed());
    for (const char* suffix : kCompanions) remove_on_interruption(temporary_ + suffix);
    try {
        connection_ = std::make_unique<Connection>(temporary_, Connection::Mode::Create,
                                                   kDefaultLockWaitMs, path_);
    } catch (const BadDatabase&) {
        remove_temporary();
        throw BadDatabase{path_ +
                          ": cannot create the database (is its folder there and writable?)"};
    }
    try {
        // Built with its journal in memory: the file is written once, not
        // into a log first and then again into the file. It takes the WAL
        // mode it is published in once its rows are in (publish).
        connection_->exec("PRAGMA journal_mode = MEMORY");
        // Synced once, whole, before it is published; a crash before that
        // leaves only a temporary file.
        connection_->exec("PRAGMA synchronous = OFF");
        connection_->exec(schema_sql(), "cannot write the database whole");
    } catch (...) {
        // The destructor does not run when a constructor throws, so the connection is closed and
        // the files are removed here.
        connection_.reset();
        remove_temporary();
        throw;
    }
}

NewDatabase::~NewDatabase() {
    connection_.reset();
    if (!published_) remove_temporary();
    forget_on_interruption();
}

void NewDatabase::remove_temporary() noexcept {
    for (const char* suffix : kCompanions) ::unlink((temporary_ + suffix).c_str());
}

// Needs the rows committed: SQLite does not change into WAL mode inside a transaction.
void NewDatabase::publish() {
    // Every committed page into the file itself, checked: a checkpoint that
    // fails (a full disk) would leave the rows in the log, which is not
    // published with the file.
    const std::string whole = path_ + ": cannot write the database whole";
    try {
        Statement mode = connection_->prepare("PRAGMA journal_mode = WAL");
        // SQLite can answer a refused change with the mode still in use instead of an error, so
        // the answer is compared.
        if (!mode.step() || mode.text(0) != "wal") {
            throw DatabaseError{whole + ": it could not take the WAL mode"};
        }
        mode.reset();
        Statement checkpoint = connection_->prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        // The row holds a busy flag, the pages in the log and the pages moved to the file: 0, 12,
        // 12 passes, while 0, 12, 9 leaves three behind.
        if (!checkpoint.step() || checkpoint.integer(0) != 0 ||
            checkpoint.integer(1) != checkpoint.integer(2)) {
            throw DatabaseError{whole + ": its log could not be written into the file"};
        }
    } catch (const DatabaseError& error) {
        // "PATH: cannot run a statement: DETAIL" says less than this.
        const std::string_view what = error.what();
        // Only the text after the last ": " is kept, so the two messages thrown above come out
        // unchanged.
        const std::size_t detail = what.rfind(": ");
        throw DatabaseError{whole + (detail == std::string_view::npos
                                         ? std::string{}
                                         : ": " + std::string{what.substr(detail + 2)})};
    }
    connection_->close();
    connection_.reset();
    std::error_code error;
    // An empty log may remain. A size that cannot be read comes back as the largest value, so it
    // counts as rows left.
    if (std::filesystem::exists(temporary_ + "-wal", error) &&
        std::filesystem::file_size(temporary_ + "-wal", error) != 0) {
        throw DatabaseError{path_ + ": cannot write the database whole: rows left in its log"};
    }
    if (!synced(temporary_, O_RDONLY)) {
        throw DatabaseError{path_ + ": cannot write the database to disk: " + system_error(errno)};
    }
    // The last check: a first signal after this no longer stops the publishing.
    check_interruption(path_ + " was not created");
    // link() refuses to replace a file that appeared meanwhile.
    if (::link(temporary_.c_str(), path_.c_str()) != 0) {
        throw BadDatabase{path_ + ": cannot create: " + system_error(errno)};
    }
    // The new name on disk too, or no new name.
    if (!synced(folder_of(path_), O_RDONLY | O_DIRECTORY)) {
        // Kept now, as the unlink may overwrite errno.
        const int failure = errno;
        ::unlink(path_.c_str());
        throw DatabaseError{path_ + ": cannot write its folder to disk: " + system_error(failure)};
    }
    published_ = true;
    forget_on_interruption();
    // Drops only the temporary name; the data stays under the final one, a second link to the same
    // file.
    remove_temporary();
}

}  // namespace talvo::standin::db
