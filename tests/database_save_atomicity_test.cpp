// `talvo run --save` writes a run in one transaction: a run killed while
// its rows are being written leaves no run row, no postings, no trace lines
// and no loan results, and the database stays sound.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "database_support.h"
#include "run_process.h"

// Both tests generate a 100,000-loan database, start a saving run as a separate process, and poll
// the size of SQLite's write-ahead log to learn when rows are being written. They then signal the
// child, wait for it to end, and only afterwards query the database for leftovers. The first test
// sends SIGKILL, which the child can't handle, while the second sends signals it can catch and
// also checks its exit status and output.
extern char** environ;

namespace talvo::testing {
namespace {

using test_support::TempDir;

// A failed stat counts as size 0, so a log file that doesn't exist yet reads as empty and the
// callers simply keep polling.
off_t size_of(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_size : 0;
}

// Spawns the CLI without waiting and returns its pid, or -1 if the spawn fails. The caller must
// reap the child.
pid_t start(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(TALVO_CLI_PATH));
    // These pointers borrow from args, whose strings must stay alive and unchanged until
    // posix_spawn returns. The casts are there because it takes non-const char pointers.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    // posix_spawn finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, TALVO_CLI_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

TEST(DatabaseSaveAtomicity, ARunKilledWhileSavingLeavesNoResults) {
    const TempDir dir;
    const std::string database = dir.file("big.db");
    ASSERT_EQ(test_support::run_process(TALVO_CLI_PATH, {"generate", "--loans", "100000", database})
                  .exit_status,
              0);
    const pid_t child = start({"run", "--save", database});
    // This must hold before the kill below: kill with pid -1 would signal every process the test
    // is permitted to signal.
    ASSERT_GT(child, 0);
    // Kill it once its uncommitted rows have spilled into the log, so that
    // the kill lands in the middle of the writing.
    int status = 0;
    bool exited = false;
    for (int i = 0; i < 6000 && !exited; ++i) {
        // The threshold is 4,194,304 bytes; a log of exactly that size doesn't yet end the wait.
        if (size_of(database + "-wal") > 4 * 1024 * 1024) break;
        // WNOHANG makes this a poll: it returns 0 while the child runs and its pid once it has
        // ended, which also reaps it.
        exited = ::waitpid(child, &status, WNOHANG) == child;
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    // An exited child has already been reaped, so its pid could belong to another process;
    // stopping here keeps the signal from reaching it.
    ASSERT_FALSE(exited) << "the run ended before it could be killed";
    ::kill(child, SIGKILL);
    // Blocks until the child is gone, so the queries below can't overlap with its writing.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A run that finished between the last poll and the kill would show a normal exit and fail
    // here.
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(query_rows(database, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    // Counts can't be negative, so a sum of 0 proves that each table is empty.
    EXPECT_EQ(query_integer(database,
                            "SELECT (SELECT count(*) FROM runs) + "
                            "(SELECT count(*) FROM postings) + "
                            "(SELECT count(*) FROM trace_lines) + "
                            "(SELECT count(*) FROM loan_results)"),
              0);
    // The loans were committed by the earlier generate command, so they must survive the killed
    // run.
    EXPECT_EQ(query_integer(database, "SELECT count(*) FROM loans"), 100000);
}

// SIGINT or SIGTERM while a save writes its rows: it stops, rolls back and
// says so, with the signal's exit status; a second SIGINT ends it at once,
// with nothing saved all the same.
TEST(DatabaseSaveAtomicity, ASignalStopsASaveWithNothingSaved) {
    const TempDir dir;
    const std::string database = dir.file("big.db");
    ASSERT_EQ(test_support::run_process(TALVO_CLI_PATH, {"generate", "--loans", "100000", database})
                  .exit_status,
              0);
    // The expected statuses follow the shell convention of 128 plus the signal number: SIGINT is
    // 2, giving 130, and SIGTERM is 15, giving 143.
    const struct {
        int signal;
        int repeats;
        int status;
        const char* message;
    } cases[] = {
        {SIGINT, 1, 130, "talvo: interrupted: nothing saved\n"},
        {SIGTERM, 1, 143, "talvo: interrupted: nothing saved\n"},
        {SIGINT, 2, 130, "nothing saved\n"},
    };
    // The cases share one database, so each relies on the previous one having left no rows behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.signal) + " x" + std::to_string(c.repeats));
        const std::string err = dir.file("err");
        const pid_t child = test_support::start_process(TALVO_CLI_PATH, {"run", "--save", database},
                                                        dir.file("out"), err);
        ASSERT_GT(child, 0);
        int status = 0;
        bool exited = false;
        for (int i = 0; i < 6000 && !exited; ++i) {
            if (size_of(database + "-wal") > 4 * 1024 * 1024) break;
            exited = ::waitpid(child, &status, WNOHANG) == child;
            std::this_thread::sleep_for(std::chrono::milliseconds{5});
        }
        ASSERT_FALSE(exited) << "the run ended before it could be stopped";
        status = test_support::signal_and_wait(child, c.signal, c.repeats, 2);
        ASSERT_NE(status, -1);
        // When this helper returns true there is no exit code check, but the output and database
        // checks below still apply.
        if (!test_support::ended_by_repeated_signal(status, c.signal, c.repeats)) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), c.status);
        }
        const std::string message = test_support::read_file(err);
        // A substring match, so the shorter text of the repeated case accepts any wording that
        // ends a line with it.
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(message.find("saved in"), std::string::npos) << message;
        EXPECT_EQ(test_support::read_file(dir.file("out")), "");
        EXPECT_EQ(query_integer(database,
                                "SELECT (SELECT count(*) FROM runs) + "
                                "(SELECT count(*) FROM postings) + "
                                "(SELECT count(*) FROM loan_results)"),
                  0);
        ::unlink(err.c_str());
        ::unlink(dir.file("out").c_str());
    }
    // Checked once after the loop, so it covers the combined effect of all three interrupted
    // saves.
    EXPECT_EQ(query_rows(database, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace talvo::testing
