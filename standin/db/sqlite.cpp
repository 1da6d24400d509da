#include "standin/db/sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

#include "standin/db/interruption.h"
#include "standin/hex_text.h"

namespace talvo::standin::db {
namespace {

bool is_lock(int code) noexcept {
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Usage problems of the file itself, as opposed to failures of the machine.
bool is_bad_database(int code) noexcept {
    switch (code & 0xff) {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_ERROR:
        case SQLITE_CONSTRAINT:
        case SQLITE_MISMATCH:
        case SQLITE_RANGE:
            return true;
        default:
            return is_lock(code);
    }
}

// What the system said of a failed read or write, when SQLite's own words
// leave it out: a write past the file size limit is "disk I/O error".
std::string system_cause(int code, int system_error) {
    const int primary = code & 0xff;
    if (primary != SQLITE_IOERR && primary != SQLITE_FULL) return {};
    if (system_error != EFBIG && !file_size_limit_reached()) return {};
    return " (the file size limit was reached)";
}

[[noreturn]] void fail(const std::string& path, int code, std::string_view doing,
                       const char* detail, int lock_wait_ms = kDefaultLockWaitMs,
                       int system_error = 0) {
    std::string message = path + ": ";
    if (is_lock(code)) {
        message += "the database is locked by another connection; ";
        message += interruption_signal() != 0
                       ? "stopped waiting at a signal"
                       : "gave up after waiting " + std::to_string(lock_wait_ms / 1000) + "." +
                             std::to_string(lock_wait_ms % 1000 / 100) + " s";
        throw DatabaseLocked{message};
    }
    if ((code & 0xff) == SQLITE_NOTADB) {
        throw BadDatabase{message + "not a database"};
    }
    if (code == SQLITE_READONLY_ROLLBACK) {
        // A hot journal: SQLite's "attempt to write a readonly database"
        // says nothing of it.
        throw BadDatabase{message + "cannot read: " + path +
                          "-journal is left from a write that did not finish, and only a "
                          "connection that may write rolls it back; open the database once "
                          "with write access (talvo run --save, or SQLite's own shell)"};
    }
    message.append(doing).append(": ").append(detail != nullptr ? detail : sqlite3_errstr(code));
    message += system_cause(code, system_error);
    if (is_bad_database(code)) throw BadDatabase{message};
    throw DatabaseError{message};
}

int length_of(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw DatabaseError{"text too long for the database"};
    }
    return static_cast<int>(text.size());
}

int bind_text(sqlite3_stmt* handle, int index, std::string_view text, void (*keep)(void*)) {
    // An empty view may have no data; SQLite takes a null pointer for NULL.
    static constexpr char kEmpty[] = "";
    return sqlite3_bind_text(handle, index, text.empty() ? kEmpty : text.data(), length_of(text),
                             keep);
}

int open_flags(Connection::Mode mode) noexcept {
    // No lock of SQLite's own: a connection shared between threads is
    // already used one thread at a time (the settlement takes turns on it),
    // and SQLite's lock, taken in every call of its API, cost a twentieth
    // of a saved run.
    int flags = SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
    switch (mode) {
        case Connection::Mode::ReadOnly:
            flags |= SQLITE_OPEN_READONLY;
            break;
        case Connection::Mode::ReadWrite:
            flags |= SQLITE_OPEN_READWRITE;
            break;
        case Connection::Mode::Create:
            flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
            break;
    }
    return flags;
}

}  // namespace

Connection::Connection(const std::string& path, Mode mode, int lock_wait_ms, std::string shown_as)
    : path_(shown_as.empty() ? path : std::move(shown_as)), file_(path) {
    open(path, open_flags(mode), lock_wait_ms);
}

Connection::Connection(const Uri& uri, const std::string& shown_as, Mode mode, int lock_wait_ms)
    : path_(shown_as), file_(shown_as) {
    open(uri.text, open_flags(mode) | SQLITE_OPEN_URI, lock_wait_ms);
}

void Connection::open(const std::string& name, int flags, int lock_wait_ms) {
    // No count of SQLite's memory, which nothing reads: counting takes one
    // lock, shared by every connection, in each allocation (a save's reading
    // and writing threads both allocate). Only possible before SQLite's first
    // use in the process; later it is refused and changes nothing.
    static const bool uncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    static_cast<void>(uncounted);
    const int code = sqlite3_open_v2(name.c_str(), &handle_, flags, nullptr);
    if (code != SQLITE_OK) {
        const std::string detail = handle_ != nullptr ? sqlite3_errmsg(handle_) : "";
        sqlite3_close(handle_);
        handle_ = nullptr;
        fail(path_, code, "cannot open", detail.empty() ? nullptr : detail.c_str());
    }
    sqlite3_extended_result_codes(handle_, 1);
    lock_wait_left_ms_ = std::max(lock_wait_ms, 0);
    lock_wait_ms_ = lock_wait_left_ms_;
    sqlite3_busy_handler(handle_, &Connection::wait_for_lock, this);
}

int Connection::wait_for_lock(void* self, int count) noexcept {
    // Short sleeps first, as SQLite's own handler does: most locks are held
    // for a moment only.
    static constexpr std::array<int, 8> kSleepsMs{1, 2, 5, 10, 15, 20, 25, 50};
    auto& connection = *static_cast<Connection*>(self);
    // A signal to stop ends the wait too, rather than after the whole of it.
    if (connection.lock_wait_left_ms_ <= 0 || interruption_signal() != 0) return 0;
    const int step = kSleepsMs[std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)),
                                                     kSleepsMs.size() - 1)];
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(
        std::chrono::milliseconds{std::min(step, connection.lock_wait_left_ms_)});
    const auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    connection.lock_wait_left_ms_ -=
        static_cast<int>(std::clamp<std::int64_t>(slept.count(), 1, connection.lock_wait_ms_));
    return 1;
}

Connection::~Connection() {
    sqlite3_close_v2(handle_);
}

void Connection::close() {
    if (handle_ == nullptr) return;
    const int code = sqlite3_close(handle_);
    if (code != SQLITE_OK) {
        // The handle stays open (a statement is left), and goes with the object.
        fail(path_, code, "cannot close the database", sqlite3_errmsg(handle_));
    }
    handle_ = nullptr;
}

void Connection::check(int code, std::string_view doing) const {
    if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE) return;
    fail(path_, code, doing, sqlite3_errmsg(handle_), lock_wait_ms_, sqlite3_system_errno(handle_));
}

void Connection::exec(const char* sql, std::string_view doing) {
    char* detail = nullptr;
    const int code = sqlite3_exec(handle_, sql, nullptr, nullptr, &detail);
    if (code == SQLITE_OK) return;
    const std::string text = detail != nullptr ? detail : sqlite3_errstr(code);
    sqlite3_free(detail);
    fail(path_, code, doing.empty() ? "cannot run the statement" : doing, text.c_str(),
         lock_wait_ms_, sqlite3_system_errno(handle_));
}

std::int64_t Connection::changes() const noexcept {
    return sqlite3_changes64(handle_);
}

Statement Connection::prepare(std::string_view sql, std::string doing) {
    sqlite3_stmt* handle = nullptr;
    const int code = sqlite3_prepare_v3(handle_, sql.data(), length_of(sql),
                                        SQLITE_PREPARE_PERSISTENT, &handle, nullptr);
    check(code, doing.empty() ? "cannot prepare a statement" : doing);
    return Statement{*this, handle, std::move(doing)};
}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), handle_(other.handle_), doing_(std::move(other.doing_)) {
    other.handle_ = nullptr;
}

Statement::~Statement() {
    sqlite3_finalize(handle_);
}

Statement& Statement::bind(int index, std::string_view text) {
    connection_->check(bind_text(handle_, index, text, SQLITE_TRANSIENT), "cannot bind a value");
    return *this;
}

Statement& Statement::bind_static(int index, std::string_view text) {
    connection_->check(bind_text(handle_, index, text, SQLITE_STATIC), "cannot bind a value");
    return *this;
}

Statement& Statement::bind(int index, double value) {
    connection_->check(sqlite3_bind_double(handle_, index, value), "cannot bind a value");
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    connection_->check(sqlite3_bind_int64(handle_, index, value), "cannot bind a value");
    return *this;
}

Statement& Statement::bind_null(int index) {
    connection_->check(sqlite3_bind_null(handle_, index), "cannot bind a value");
    return *this;
}

bool Statement::step() {
    const int code = sqlite3_step(handle_);
    connection_->check(code, doing_.empty() ? "cannot run a statement" : doing_);
    return code == SQLITE_ROW;
}

void Statement::reset() {
    // Its result is that of the last step(), which has been checked already.
    sqlite3_reset(handle_);
}

int Statement::columns() const {
    return sqlite3_column_count(handle_);
}

Statement::Type Statement::type(int column) const {
    switch (sqlite3_column_type(handle_, column)) {
        case SQLITE_INTEGER:
            return Type::Integer;
        case SQLITE_FLOAT:
            return Type::Real;
        case SQLITE_TEXT:
            return Type::Text;
        case SQLITE_BLOB:
            return Type::Blob;
        default:
            return Type::Null;
    }
}

std::string_view Statement::text(int column) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(handle_, column));
    const int size = sqlite3_column_bytes(handle_, column);
    // Empty, but not a null pointer: a view's bytes may go to memcpy.
    if (bytes == nullptr || size <= 0) return std::string_view{""};
    return {bytes, static_cast<std::size_t>(size)};
}

double Statement::real(int column) const {
    return sqlite3_column_double(handle_, column);
}

std::int64_t Statement::integer(int column) const {
    return sqlite3_column_int64(handle_, column);
}

Transaction::Transaction(Connection& connection, std::string_view interrupted)
    : connection_(connection) {
    Statement mode = connection_.prepare("PRAGMA journal_mode");
    const bool wal = mode.step() && mode.text(0) == "wal";
    mode.reset();
    // In WAL mode readers never block the writer; with a rollback journal
    // every reader does, until the writer holds the exclusive lock.
    try {
        connection_.exec(wal ? "BEGIN IMMEDIATE" : "BEGIN EXCLUSIVE", "cannot begin writing");
    } catch (const DatabaseLocked&) {
        if (!interrupted.empty()) check_interruption(interrupted);
        throw;
    }
}

Transaction::~Transaction() {
    if (open_) {
        try {
            connection_.exec("ROLLBACK");
        } catch (...) {
            // Closing the connection rolls back all the same.
        }
    }
}

void Transaction::commit() {
    connection_.exec("COMMIT", "cannot commit");
    open_ = false;
}

ReadTransaction::ReadTransaction(Connection& connection) : connection_(connection) {
    connection_.exec("BEGIN");
}

ReadTransaction::~ReadTransaction() {
    try {
        connection_.exec("ROLLBACK");
    } catch (...) {
        // Closing the connection ends it all the same.
    }
}

bool is_wal_file(const std::string& path) {
    std::array<unsigned char, 20> start{};
    std::ifstream file{path, std::ios::binary};
    if (!file.read(reinterpret_cast<char*>(start.data()),
                   static_cast<std::streamsize>(start.size()))) {
        return false;
    }
    return start[18] == 2 && start[19] == 2;
}

std::string file_uri(const std::string& path) {
    // "file:" with an empty authority, so that a path starting "//" stays a path.
    std::string uri = path.rfind('/', 0) == 0 ? "file://" : "file:";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || c == '/' || c == '.' || c == '-' || c == '_') {
            uri += c;
        } else {
            uri += '%';
            append_hex(uri, byte, 2);
        }
    }
    return uri;
}

std::optional<std::string> not_a_file(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return std::nullopt;
    if (S_ISDIR(status.st_mode)) return "a directory";
    if (S_ISFIFO(status.st_mode)) return "a FIFO";
    if (S_ISSOCK(status.st_mode)) return "a socket";
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return "a device";
    return "a special file";
}

}  // namespace talvo::standin::db
