// The output file itself: its temporary file is never one that was there
// before, nothing takes the file's place before publish(), and an output is
// refused when it names an input or a file SQLite keeps beside one.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/output_file.h"
#include "run_process.h"
#include "standin/db/interruption.h"

namespace {

using talvo::cli::input_named_by;
using talvo::cli::OutputFileError;
using talvo::cli::StagedOutput;
using talvo::test_support::files_in;
using talvo::test_support::read_file;
using talvo::test_support::TempDir;
using talvo::test_support::write_file;

const auto kWriteNew = [](std::ostream& out) { out << "new output"; };

std::string partial_of(const std::string& path) {
    return path + ".partial-" + std::to_string(::getpid());
}

// Whatever was at the temporary name first (a link to another file, a
// file, a pipe), it is neither written into nor followed, and the error
// names it.
TEST(StagedOutput, ATemporaryNameTakenBeforehandIsNeitherWrittenNorFollowed) {
    struct Taker {
        const char* what;
        void (*take)(const std::string& name, const std::string& victim);
    };
    const Taker takers[] = {
        {"a link",
         [](const std::string& name, const std::string& victim) {
             std::filesystem::create_symlink(victim, name);
         }},
        {"a dangling link",
         [](const std::string& name, const std::string& victim) {
             std::filesystem::create_symlink(victim + ".absent", name);
         }},
        {"a file", [](const std::string& name, const std::string&) { write_file(name, "taken"); }},
        {"a pipe", [](const std::string& name,
                      const std::string&) { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); }},
    };
    for (const Taker& taker : takers) {
        SCOPED_TRACE(taker.what);
        const TempDir dir;
        const std::string out = dir.file("out.csv");
        const std::string victim = dir.file("victim");
        write_file(out, "old output");
        write_file(victim, "victim");
        taker.take(partial_of(out), victim);
        try {
            StagedOutput staged{out, kWriteNew};
            staged.publish();
            ADD_FAILURE() << "written through a name taken beforehand";
        } catch (const OutputFileError& error) {
            EXPECT_NE(std::string{error.what()}.find(partial_of(out)), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(read_file(out), "old output");
        EXPECT_EQ(read_file(victim), "victim");
        EXPECT_FALSE(std::filesystem::exists(victim + ".absent"));
    }
}

// A second signal while a database is written (compare --csv with --record)
// ends the command at once: the temporary file of an output staged before
// goes too. In a child process, which the signals end.
TEST(StagedOutput, ASecondSignalWhileADatabaseIsWrittenRemovesTheTemporaryFile) {
    const TempDir dir;
    const std::string out = dir.file("out.csv");
    write_file(out, "old output");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const StagedOutput staged{out, kWriteNew};
        const talvo::standin::db::InterruptionGuard guard{""};
        ::raise(SIGTERM);  // noted
        ::raise(SIGTERM);  // ends the process
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"out.csv"});
    EXPECT_EQ(read_file(out), "old output");
}

TEST(StagedOutput, TheFileIsReplacedOnlyWhenPublished) {
    const TempDir dir;
    const std::string out = dir.file("out.csv");
    write_file(out, "old output");
    {
        const StagedOutput staged{out, kWriteNew};
        EXPECT_EQ(read_file(out), "old output");
    }  // never published: the command failed after the file was written
    EXPECT_EQ(read_file(out), "old output");
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"out.csv"});

    EXPECT_THROW(StagedOutput(out,
                              [](std::ostream& o) {
                                  o << "half";
                                  throw std::runtime_error{"the writer failed"};
                              }),
                 std::runtime_error);
    EXPECT_EQ(read_file(out), "old output");
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"out.csv"});

    StagedOutput staged{out, kWriteNew};
    staged.publish();
    EXPECT_EQ(read_file(out), "new output");
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"out.csv"});
}

// By identity, whatever the spelling; SQLite's files beside a database by
// identity when they exist and by name when they do not yet.
TEST(StagedOutput, AnOutputNamingAnInputIsFound) {
    const TempDir dir;
    const std::string db = dir.file("pay.db");
    write_file(db, "a database");
    std::filesystem::create_directory(dir.file("sub"));
    std::filesystem::create_symlink(db, dir.file("sub/link.db"));
    write_file(dir.file("pay.db-shm"), "shared memory");
    write_file(dir.file("other"), "another file");
    struct Case {
        std::string output;
        std::string input;
        std::optional<std::string> found;
    };
    const std::string via_sub = dir.file("sub/../pay.db");
    const Case cases[] = {
        {db, db, db},
        {via_sub, db, db},
        {dir.file("sub/link.db"), db, db},
        {db + "-wal", db, db + "-wal, which SQLite keeps beside " + db},
        {via_sub + "-journal", db, db + "-journal, which SQLite keeps beside " + db},
        {db + "-shm", db, db + "-shm, which SQLite keeps beside " + db},
        // A database named through a link keeps its files beside the file linked.
        {db + "-wal", dir.file("sub/link.db"),
         db + "-wal, which SQLite keeps beside " + dir.file("sub/link.db")},
        {dir.file("other"), db, std::nullopt},
        {dir.file("pay.db-new"), db, std::nullopt},
        {dir.file("sub/pay.db-wal"), db, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output + " against " + c.input);
        EXPECT_EQ(input_named_by(c.output, {"", c.input}), c.found);
    }
}

}  // namespace
