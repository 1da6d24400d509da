// A thin layer over the SQLite C API: a connection and its prepared
// statements as owning objects, values bound by position only, and every
// failure as an exception that names the database. A connection and its
// statements are used by one thread at a time: SQLite does not lock them, so
// a caller that shares one between threads takes turns under its own lock.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace talvo::standin::db {

// A database that cannot be used as it is: not SQLite, another schema, a
// missing table or column, a value that does not fit, locked too long. The
// message is complete and names the file.
struct BadDatabase : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Any other failure of the database (a full disk, an I/O error).
struct DatabaseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Another connection held a lock for longer than the connection waits: an
// operational failure, not a fault of the database.
struct DatabaseLocked : DatabaseError {
    using DatabaseError::DatabaseError;
};

// How long a connection waits for other connections' locks, in all: every
// wait of its life draws on this one allowance, so that no journal mode and
// no number of lock waits (a rollback journal asks for the lock again each
// time its cache spills) can stall a command for longer.
inline constexpr int kDefaultLockWaitMs = 5000;

class Statement;

class Connection {
public:
    enum class Mode : std::uint8_t { ReadOnly, ReadWrite, Create };

    // Opens `path` (never a URI); throws BadDatabase when it cannot be opened.
    // Messages name the file `shown_as` when it is given (a database built
    // under a temporary name is named as what it becomes).
    Connection(const std::string& path, Mode mode, int lock_wait_ms = kDefaultLockWaitMs,
               std::string shown_as = {});
    // Opens an SQLite URI (file:...), for the options a path cannot carry.
    struct Uri {
        std::string text;
    };
    Connection(const Uri& uri, const std::string& shown_as, Mode mode,
               int lock_wait_ms = kDefaultLockWaitMs);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The database as messages name it.
    const std::string& path() const noexcept { return path_; }
    // The file opened.
    const std::string& file() const noexcept { return file_; }

    // Closes the connection, checking that it closed cleanly (in WAL mode the
    // last connection's checkpoint runs here); every statement must be gone.
    void close();

    // Runs SQL that takes no values (schema, pragmas, transaction control);
    // `doing` as for prepare().
    void exec(const char* sql, std::string_view doing = {});
    // `doing` says, in messages of its steps, what the statement was for
    // ("cannot insert into postings").
    Statement prepare(std::string_view sql, std::string doing = {});
    // Rows the last INSERT, UPDATE or DELETE that ended changed.
    std::int64_t changes() const noexcept;

    // Throws for a result code that is not OK, ROW or DONE.
    void check(int code, std::string_view doing) const;

private:
    friend class Statement;
    void open(const std::string& name, int flags, int lock_wait_ms);
    static int wait_for_lock(void* self, int count) noexcept;

    std::string path_;
    std::string file_;
    sqlite3* handle_ = nullptr;
    int lock_wait_ms_ = 0;       // the whole allowance
    int lock_wait_left_ms_ = 0;  // what is left of it
};

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters count from 1.
    Statement& bind(int index, std::string_view text);
    // The same without a copy: the bytes of `text` must stay as they are
    // until the last step() that reads them.
    Statement& bind_static(int index, std::string_view text);
    Statement& bind(int index, double value);
    Statement& bind(int index, std::int64_t value);
    Statement& bind_null(int index);

    // True while there is a row to read.
    bool step();
    // Ready to run again. The values stay bound: bind each one anew.
    void reset();

    // Columns of the rows it gives.
    int columns() const;

    enum class Type : std::uint8_t { Integer, Real, Text, Blob, Null };
    Type type(int column) const;
    // Columns count from 0.
    std::string_view text(int column) const;
    double real(int column) const;
    std::int64_t integer(int column) const;
    bool is_null(int column) const { return type(column) == Type::Null; }

private:
    friend class Connection;
    Statement(const Connection& connection, sqlite3_stmt* handle, std::string doing) noexcept
        : connection_(&connection), handle_(handle), doing_(std::move(doing)) {}
    const Connection* connection_;
    sqlite3_stmt* handle_;
    std::string doing_;
};

// A write transaction that is rolled back unless committed. It takes the
// write lock when it begins, so that a locked database fails before any
// work is done; with a rollback journal it takes the exclusive lock, which
// the commit (or the first spill of the cache) would wait for anyway, so
// that the only wait is at the start.
class Transaction {
public:
    // Under an InterruptionGuard a signal stops the wait for the lock; it
    // then throws Interrupted saying `interrupted` ("nothing saved").
    explicit Transaction(Connection& connection, std::string_view interrupted = {});
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Connection& connection_;
    bool open_ = true;
};

// A read transaction, so that every statement sees the same database;
// ended when the connection closes or the object goes.
class ReadTransaction {
public:
    explicit ReadTransaction(Connection& connection);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    Connection& connection_;
};

// What `path` is when it is there but not a regular file ("a directory", "a
// FIFO"); nothing for a regular file or nothing there.
std::optional<std::string> not_a_file(const std::string& path);

// Whether the database file at `path` says it is in WAL mode (its header's
// read and write versions are 2).
bool is_wal_file(const std::string& path);

// An SQLite URI that names the file at `path`, every byte that is not plain
// escaped, so that no character of the path can add an option.
std::string file_uri(const std::string& path);

}  // namespace talvo::standin::db
