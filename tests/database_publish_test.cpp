// A new database (`import`, `generate`) appears at its name only when it is
// whole: a disk that fills up while it is written, or a signal, leaves no
// file at the name and no temporary file beside it, and the command fails
// with a message naming the database it was to make.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "database_support.h"
#include "run_process.h"
#include "standin/db/interruption.h"
#include "standin/db/payroll_generator.h"
#include "standin/db/run_file_import.h"
#include "standin/db/sqlite.h"

namespace talvo::testing {
namespace {

namespace db = standin::db;
using test_support::files_in;
using test_support::TempDir;

// The default VFS, but a main database file cannot grow beyond a limit, as
// on a disk that is full.
class FullDiskVfs {
public:
    // The base is looked up before this VFS registers, while the default is still the real one.
    // Since vfs_ starts as a copy of it, deletes, access checks and path handling keep the base's
    // functions, and only opening a file is replaced. The limit, base and method table are static,
    // so no two of these objects may be alive at once.
    explicit FullDiskVfs(sqlite3_int64 limit) {
        limit_ = limit;
        base_ = sqlite3_vfs_find(nullptr);
        vfs_ = *base_;
        vfs_.zName = "talvo-full-disk";
        // SQLite allocates szOsFile bytes for a file before calling xOpen, so the size must hold
        // the wrapper and, straight after it, the real file's own structure.
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
        vfs_.xOpen = &FullDiskVfs::open;
        methods_ = {};
        // The 1 makes this the default VFS, so code that opens a database without naming a VFS
        // comes through here without knowing it.
        sqlite3_vfs_register(&vfs_, 1);
    }
    // Connections opened through this VFS must be closed by now, since SQLite would still call
    // into it for them. Registering the base again with 1 makes it the default once more.
    ~FullDiskVfs() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(base_, 1);
    }
    // SQLite keeps the address of the member vfs_, so the registered object has to stay where it
    // is.
    FullDiskVfs(const FullDiskVfs&) = delete;
    FullDiskVfs& operator=(const FullDiskVfs&) = delete;

private:
    // `base` has to come first: SQLite passes around a pointer to it, and the callbacks cast that
    // pointer back to the whole File.
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
        bool main_db;
    };

    static sqlite3_file* real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                    int* out_flags) {
        auto* wrapper = reinterpret_cast<File*>(file);
        // The real file lives in the extra bytes asked for through szOsFile, directly behind the
        // wrapper, so it needs no allocation or release of its own.
        wrapper->real = reinterpret_cast<sqlite3_file*>(wrapper + 1);
        // SQLite opens the log, journals and temporary files with other flags, so the limit in
        // xWrite leaves them alone.
        wrapper->main_db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
        const int code = base_->xOpen(base_, name, wrapper->real, flags, out_flags);
        // Null methods tell SQLite that there is nothing to close. A file the base did not open
        // must show that here too, or xClose would be passed on to a file that has no methods.
        if (wrapper->real->pMethods == nullptr) {
            file->pMethods = nullptr;
            return code;
        }
        // Each call passes on to the real file; a main file's writes past the limit fail.
        methods_ = *wrapper->real->pMethods;
        // The copied table keeps the base's iVersion, by which SQLite knows whether the
        // shared-memory and fetch methods exist. One static table serves the open files, so these
        // lambdas capture nothing and find their real file through the argument.
        methods_.xClose = [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); };
        methods_.xRead = [](sqlite3_file* f, void* to, int amount, sqlite3_int64 offset) {
            return real(f)->pMethods->xRead(real(f), to, amount, offset);
        };
        // The end of the write counts, not its start. With a limit of 4096, a 4096-byte page at
        // offset 0 ends at 4096 and is written; the next one, at offset 4096, would end at 8192
        // and gets SQLITE_FULL without reaching the real file.
        methods_.xWrite = [](sqlite3_file* f, const void* from, int amount, sqlite3_int64 offset) {
            if (reinterpret_cast<File*>(f)->main_db && offset + amount > limit_) return SQLITE_FULL;
            return real(f)->pMethods->xWrite(real(f), from, amount, offset);
        };
        methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
            return real(f)->pMethods->xTruncate(real(f), size);
        };
        methods_.xSync = [](sqlite3_file* f, int sync) {
            return real(f)->pMethods->xSync(real(f), sync);
        };
        methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
            return real(f)->pMethods->xFileSize(real(f), size);
        };
        methods_.xLock = [](sqlite3_file* f, int lock) {
            return real(f)->pMethods->xLock(real(f), lock);
        };
        methods_.xUnlock = [](sqlite3_file* f, int lock) {
            return real(f)->pMethods->xUnlock(real(f), lock);
        };
        methods_.xCheckReservedLock = [](sqlite3_file* f, int* out) {
            return real(f)->pMethods->xCheckReservedLock(real(f), out);
        };
        methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
            return real(f)->pMethods->xFileControl(real(f), op, arg);
        };
        methods_.xSectorSize = [](sqlite3_file* f) {
            return real(f)->pMethods->xSectorSize(real(f));
        };
        methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
            return real(f)->pMethods->xDeviceCharacteristics(real(f));
        };
        // A database in WAL mode keeps the index of its log in shared memory through the xShm
        // calls, so without them the commit could not get as far as the log.
        methods_.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** at) {
            return real(f)->pMethods->xShmMap(real(f), page, size, extend, at);
        };
        methods_.xShmLock = [](sqlite3_file* f, int offset, int n, int how) {
            return real(f)->pMethods->xShmLock(real(f), offset, n, how);
        };
        methods_.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
        methods_.xShmUnmap = [](sqlite3_file* f, int remove) {
            return real(f)->pMethods->xShmUnmap(real(f), remove);
        };
        methods_.xFetch = [](sqlite3_file* f, sqlite3_int64 offset, int amount, void** at) {
            return real(f)->pMethods->xFetch(real(f), offset, amount, at);
        };
        methods_.xUnfetch = [](sqlite3_file* f, sqlite3_int64 offset, void* at) {
            return real(f)->pMethods->xUnfetch(real(f), offset, at);
        };
        // This is set even when `code` is an error: once methods are present SQLite calls xClose
        // after a failed open as well, and the real file is then closed through it.
        file->pMethods = &methods_;
        return code;
    }

    static inline sqlite3_vfs* base_ = nullptr;
    static inline sqlite3_io_methods methods_{};
    static inline sqlite3_int64 limit_ = 0;
    sqlite3_vfs vfs_{};
};

TEST(DatabasePublish, ADatabaseThatCannotBeWrittenWholeIsNotPublished) {
    const std::string run_file = TALVO_TEST_DATA_DIR "/e2e/example-run.json";
    const auto generate = [](const std::string& path) { db::generate_payroll(path, 20000, 1); };
    const auto import = [&](const std::string& path) { db::import_run_file(run_file, path, {}); };
    const struct {
        const char* name;
        std::function<void(const std::string&)> make;
        sqlite3_int64 limit;
    } commands[] = {
        // The schema alone takes more than a page.
        {"generate, no room for the schema", generate, 4096},
        {"import, no room for the schema", import, 4096},
        // The schema fits, the rows (3.5 MB) do not.
        {"generate, no room for the rows", generate, 1 << 20},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.name);
        const TempDir dir;
        const std::string database = dir.file("new.db");
        {
            const FullDiskVfs full{command.limit};
            try {
                command.make(database);
                ADD_FAILURE() << "published on a full disk";
            } catch (const db::DatabaseError& error) {
                const std::string message = error.what();
                EXPECT_EQ(message.rfind(database + ": ", 0), 0u) << message;
                EXPECT_NE(message.find("full"), std::string::npos) << message;
                EXPECT_EQ(message.find(".new-"), std::string::npos) << message;
            }
        }
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{});
        // With room, the same database is whole.
        command.make(database);
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"new.db"});
        EXPECT_EQ(query_rows(database, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    }
}

// The same through the command on a real full disk: a 5 MB tmpfs, when this
// process may mount one (root), else skipped; 60,000 loans take 10 MB.
TEST(DatabasePublish, AFullDiskGivesExitOneAndNoFile) {
    const TempDir dir;
    const std::string mounted = dir.file("small");
    std::filesystem::create_directory(mounted);
    if (::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=5m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    const std::string database = mounted + "/g.db";
    const auto result =
        test_support::run_process(TALVO_CLI_PATH, {"generate", "--loans", "60000", database});
    const std::vector<std::string> left = files_in(mounted);
    ::umount2(mounted.c_str(), MNT_DETACH);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("talvo: " + database + ": ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("full"), std::string::npos) << result.err;
    EXPECT_EQ(left, std::vector<std::string>{});
}

// A file that cannot be examined counts as empty. One that vanishes between the listing of its
// folder and this call is then merely too small, not an error.
off_t size_of(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_size : 0;
}

// The temporary file, once it has grown to `bytes`.
bool wait_for_temporary(const std::string& folder, off_t bytes, pid_t child) {
    // 3000 rounds with a 10 ms pause give the child at least 30 seconds to reach the size.
    for (int i = 0; i < 3000; ++i) {
        for (const std::string& name : files_in(folder)) {
            if (name.find(".new-") != std::string::npos && size_of(folder + "/" + name) >= bytes) {
                return true;
            }
        }
        int status = 0;
        // A child that has already ended can no longer be interrupted, so waiting on is pointless.
        // This call also reaps it, and the caller must not wait for that process again after
        // false.
        if (::waitpid(child, &status, WNOHANG) == child) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return false;
}

TEST(DatabasePublish, AnInterruptedGenerateOrImportLeavesNothing) {
    const TempDir sources;
    // A run file big enough to be interrupted while it is written.
    const std::string run_file = sources.file("big.json");
    std::string text = R"({"concepts": [{"CMP:CONCEPTO": "PRES"}], "loans": [)";
    for (int i = 0; i < 100000; ++i) {
        text += (i > 0 ? ", " : "") + std::string{R"({"concept": "PRES", "MSP:PRESTAMO": "P-)"} +
                std::to_string(i) + R"(", "MSP:Tipo_Ano": "J", "MSP:Cuota": 1000})";
    }
    test_support::write_file(run_file, text + "]}");
    const struct {
        std::vector<std::string> command;
        int signal;
        int repeats;  // a second SIGINT ends at once
        int status;
    } cases[] = {
        {{"generate", "--loans", "5000000"}, SIGINT, 1, 130},
        {{"generate", "--loans", "5000000"}, SIGTERM, 1, 143},
        {{"generate", "--loans", "5000000"}, SIGINT, 2, 130},
        {{"import", run_file}, SIGINT, 1, 130},
        // Every signal that would end the process is one to stop at.
        {{"generate", "--loans", "5000000"}, SIGHUP, 1, 129},
        {{"generate", "--loans", "5000000"}, SIGUSR1, 1, 138},
        {{"import", run_file}, SIGALRM, 1, 142},
        {{"import", run_file}, SIGUSR2, 1, 140},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.front() + " " + std::to_string(c.signal) + " x" +
                     std::to_string(c.repeats));
        const TempDir dir;
        const std::string database = dir.file("big.db");
        const std::string err = dir.file("err");
        std::vector<std::string> args = c.command;
        args.push_back(database);
        const pid_t child = test_support::start_process(TALVO_CLI_PATH, args, "/dev/null", err);
        ASSERT_GT(child, 0);
        ASSERT_TRUE(wait_for_temporary(dir.path(), 1 << 20, child));
        const int status = test_support::signal_and_wait(child, c.signal, c.repeats, 20);
        ASSERT_NE(status, -1);
        if (!test_support::ended_by_repeated_signal(status, c.signal, c.repeats)) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), c.status);
        }
        const std::string message = test_support::read_file(err);
        EXPECT_NE(message.find("interrupted"), std::string::npos) << message;
        EXPECT_NE(message.find(database + " was not created"), std::string::npos) << message;
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"err"});
    }
}

// A command started with a file size limit (ulimit -f) of `bytes`: its exit
// status and standard error.
test_support::ProcessResult run_limited(const std::vector<std::string>& args, rlim_t bytes,
                                        const TempDir& dir) {
    struct rlimit before {};
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit limited = before;
    limited.rlim_cur = bytes;
    // Only for the spawn: the limit is inherited, and this process goes back
    // to its own at once.
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const int child =
        test_support::start_process(TALVO_CLI_PATH, args, dir.file("out"), dir.file("err"));
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
    test_support::ProcessResult result;
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = test_support::read_file(dir.file("out"));
    result.err = test_support::read_file(dir.file("err"));
    ::unlink(dir.file("out").c_str());
    ::unlink(dir.file("err").c_str());
    return result;
}

// A write past the file size limit (SIGXFSZ) is a failed write: a clear
// message and exit 1, with nothing left of a new database, where the
// signal ended the process and left the temporary files.
TEST(DatabasePublish, AFileSizeLimitIsAWriteFailure) {
    const TempDir sources;
    const std::string made = sources.file("made.db");
    ASSERT_EQ(test_support::run_process(TALVO_CLI_PATH, {"generate", "--loans", "20000", made})
                  .exit_status,
              0);
    const std::string run_file = sources.file("run.json");
    ASSERT_EQ(test_support::run_process(TALVO_CLI_PATH, {"export", made}, "/dev/null", run_file)
                  .exit_status,
              0);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"generate", "--loans", "20000"},
          std::vector<std::string>{"import", run_file}}) {
        SCOPED_TRACE(command.front());
        const TempDir dir;
        const std::string database = dir.file("big.db");
        std::vector<std::string> args = command;
        args.push_back(database);
        const auto result = run_limited(args, 512 * 1024, dir);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("talvo: " + database + ": ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find("(the file size limit was reached)\n"), std::string::npos)
            << result.err;
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{});
    }
    // A save whose rows fit the log, but not the file the log then goes
    // into: the run is saved once committed, and kept in the log.
    const std::string full = sources.file("full.db");
    const std::string limited = sources.file("limited.db");
    std::filesystem::copy_file(made, full);
    std::filesystem::copy_file(made, limited);
    ASSERT_EQ(test_support::run_process(TALVO_CLI_PATH, {"run", "--save", full}).exit_status, 0);
    const off_t before = size_of(made);
    const auto committed =
        run_limited({"run", "--save", limited},
                    static_cast<rlim_t>(before + (size_of(full) - before) * 3 / 4), sources);
    EXPECT_EQ(committed.exit_status, 0) << committed.err;
    EXPECT_EQ(committed.out.rfind("run 1 saved in " + limited, 0), 0u) << committed.out;
    EXPECT_EQ(query_rows(limited, "SELECT count(*) FROM postings"),
              query_rows(full, "SELECT count(*) FROM postings"));
    // A save whose rows do not fit saves nothing, and says why.
    const auto save = run_limited({"run", "--save", made},
                                  static_cast<rlim_t>(size_of(made) + 64 * 1024), sources);
    EXPECT_EQ(save.exit_status, 1);
    EXPECT_EQ(save.err.rfind("talvo: " + made + ": cannot ", 0), 0u) << save.err;
    EXPECT_NE(save.err.find("(the file size limit was reached)\n"), std::string::npos) << save.err;
    EXPECT_EQ(query_integer(made, "SELECT count(*) FROM runs"), 0);
    EXPECT_EQ(query_rows(made, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// In-process: the first signal is noted for the work to see; once held (a
// commit under way), further ones wait too instead of ending the process.
TEST(DatabasePublish, AHeldInterruptionWaitsForTheWorkToEnd) {
    {
        const db::InterruptionGuard guard{"never written\n"};
        EXPECT_NO_THROW(db::check_interruption("nothing"));
        db::hold_interruption();
        ::raise(SIGINT);
        ::raise(SIGINT);
        ::raise(SIGTERM);
        // raise() returns only after the handler has run, so all three signals have arrived by
        // now. The first is the one kept; the later SIGTERM does not replace it.
        EXPECT_EQ(db::interruption_signal(), SIGINT);
        try {
            // Holding delays only the end of the process: an explicit check still throws, carrying
            // the noted signal and the caller's text after \"interrupted: \".
            db::check_interruption("nothing saved");
            ADD_FAILURE() << "no Interrupted";
        } catch (const db::Interrupted& stopped) {
            EXPECT_EQ(stopped.signal, SIGINT);
            EXPECT_STREQ(stopped.what(), "interrupted: nothing saved");
        }
    }
    // The default action again outside the guard.
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    // A null new action makes sigaction only report the current one, so this looks at what the
    // guard put back without changing it.
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// A signal the command was started to ignore (nohup ignores SIGHUP; a
// shell's background job, SIGINT) is no interruption: the work goes on, and
// the signal is ignored again once the guard is gone.
TEST(DatabasePublish, AnIgnoredSignalInterruptsNothing) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
    {
        const db::InterruptionGuard guard{"never written\n"};
        ::raise(SIGHUP);
        EXPECT_EQ(db::interruption_signal(), 0);
        EXPECT_NO_THROW(db::check_interruption("nothing saved"));
        ::raise(SIGINT);  // not ignored: noted
        EXPECT_EQ(db::interruption_signal(), SIGINT);
    }
    struct sigaction now {};
    ::sigaction(SIGHUP, &before, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}

}  // namespace
}  // namespace talvo::testing
