#include "standin/db/sqlite.h"

#include <sqlite3.h>

#include <array>
#include <cstring>
#include <fstream>
#include <limits>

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

[[noreturn]] void fail(const std::string& path, int code, std::string_view doing,
                       const char* detail) {
    std::string message = path + ": ";
    if (is_lock(code)) {
        message += "the database is locked by another writer; gave up waiting";
        throw BadDatabase{message};
    }
    if ((code & 0xff) == SQLITE_NOTADB) {
        throw BadDatabase{message + "not a database"};
    }
    message.append(doing).append(": ").append(detail != nullptr ? detail : sqlite3_errstr(code));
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

}  // namespace

Connection::Connection(const std::string& path, Mode mode, int lock_wait_ms) : path_(path) {
    // No lock of SQLite's own: a connection shared between threads is
    // already used one thread at a time (the settlement takes turns on it),
    // and SQLite's lock, taken in every call of its API, cost a twentieth
    // of a saved run.
    int flags = SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
    switch (mode) {
        case Mode::ReadOnly:
            flags |= SQLITE_OPEN_READONLY;
            break;
        case Mode::ReadWrite:
            flags |= SQLITE_OPEN_READWRITE;
            break;
        case Mode::Create:
            flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
            break;
    }
    const int code = sqlite3_open_v2(path.c_str(), &handle_, flags, nullptr);
    if (code != SQLITE_OK) {
        const std::string detail = handle_ != nullptr ? sqlite3_errmsg(handle_) : "";
        sqlite3_close(handle_);
        handle_ = nullptr;
        fail(path_, code, "cannot open", detail.empty() ? nullptr : detail.c_str());
    }
    sqlite3_extended_result_codes(handle_, 1);
    sqlite3_busy_timeout(handle_, lock_wait_ms);
}

Connection::~Connection() {
    sqlite3_close_v2(handle_);
}

void Connection::check(int code, std::string_view doing) const {
    if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE) return;
    fail(path_, code, doing, sqlite3_errmsg(handle_));
}

void Connection::exec(const char* sql) {
    char* detail = nullptr;
    const int code = sqlite3_exec(handle_, sql, nullptr, nullptr, &detail);
    if (code == SQLITE_OK) return;
    const std::string text = detail != nullptr ? detail : sqlite3_errstr(code);
    sqlite3_free(detail);
    fail(path_, code, "cannot run the statement", text.c_str());
}

Statement Connection::prepare(std::string_view sql) {
    sqlite3_stmt* handle = nullptr;
    const int code = sqlite3_prepare_v3(handle_, sql.data(), length_of(sql),
                                        SQLITE_PREPARE_PERSISTENT, &handle, nullptr);
    check(code, "cannot prepare a statement");
    return Statement{*this, handle};
}

Statement::Statement(Statement&& other) noexcept
    : connection_(other.connection_), handle_(other.handle_) {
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
    connection_->check(code, "cannot run a statement");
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

Transaction::Transaction(Connection& connection) : connection_(connection) {
    connection_.exec("BEGIN IMMEDIATE");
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
    connection_.exec("COMMIT");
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

bool has_sqlite_header(const std::string& path) {
    static constexpr char kHeader[] = "SQLite format 3";  // with its NUL: 16 bytes
    std::array<char, sizeof kHeader> start{};
    std::ifstream file{path, std::ios::binary};
    if (!file.read(start.data(), static_cast<std::streamsize>(start.size()))) return false;
    return std::memcmp(start.data(), kHeader, sizeof kHeader) == 0;
}

}  // namespace talvo::standin::db
