// Reading a database (`run`, `export`, `runs`) creates no file and needs no
// write access: no -wal or -shm left beside it, and a database in a folder
// that cannot be written reads as any other.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "database_support.h"
#include "run_process.h"
#include "talvo_command.h"

namespace talvo::testing {
namespace {

using test_support::files_in;
using test_support::ProcessResult;
using test_support::TempDir;
using Args = std::vector<std::string>;

const std::string kRunFile = TALVO_EXAMPLES_DIR "/payroll.json";

using test_support::talvo;

const Args kReads[] = {{"run"}, {"run", "--json"}, {"export"}, {"runs"}};

TEST(DatabaseReadOnly, ReadingLeavesNoFileBehind) {
    const TempDir dir;
    const std::string database = dir.file("pay.db");
    ASSERT_EQ(talvo({"import", kRunFile, database}).exit_status, 0);
    ASSERT_EQ(talvo({"run", "--save", database}).exit_status, 0);
    const std::string before = test_support::read_file(database);
    for (const Args& command : kReads) {
        SCOPED_TRACE(command.front());
        Args args = command;
        args.push_back(database);
        EXPECT_EQ(talvo(args).exit_status, 0);
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"pay.db"});
    }
    EXPECT_EQ(test_support::read_file(database), before);
}

// The folder made read-only: by its mode for another user, or, for root
// (whom modes do not stop), by a read-only bind mount; skipped when neither
// can be had.
TEST(DatabaseReadOnly, ADatabaseInAFolderThatCannotBeWrittenIsRead) {
    const TempDir dir;
    const std::string folder = dir.file("data");
    std::filesystem::create_directory(folder);
    const std::string database = folder + "/pay.db";
    ASSERT_EQ(talvo({"import", kRunFile, database}).exit_status, 0);
    const std::string report = talvo({"run", kRunFile}).out;
    const std::string exported = talvo({"export", database}).out;

    const std::string shut = dir.file("shut");
    std::filesystem::create_directory(shut);
    std::string where = database;
    bool mounted = false;
    if (::geteuid() == 0) {
        if (::mount(folder.c_str(), shut.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
        }
        mounted = true;
        if (::mount(nullptr, shut.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
            0) {
            ::umount2(shut.c_str(), MNT_DETACH);
            GTEST_SKIP() << "cannot make a read-only mount here: " << std::strerror(errno);
        }
        where = shut + "/pay.db";
    } else {
        ::chmod(folder.c_str(), 0555);
    }
    ProcessResult results[4];
    for (std::size_t i = 0; i < 4; ++i) {
        Args args = kReads[i];
        args.push_back(where);
        results[i] = talvo(args);
    }
    const std::vector<std::string> left = files_in(folder);
    if (mounted) ::umount2(shut.c_str(), MNT_DETACH);
    ::chmod(folder.c_str(), 0755);

    for (const ProcessResult& result : results) EXPECT_EQ(result.exit_status, 0) << result.err;
    // The same report but for its context, which names the database and its codes.
    const auto body = [](const std::string& out) { return out.substr(out.find("\n\n")); };
    EXPECT_EQ(results[0].out.rfind("Source        " + where + "\n", 0), 0u) << results[0].out;
    EXPECT_EQ(body(results[0].out), body(report));
    EXPECT_EQ(results[2].out, exported);
    EXPECT_EQ(results[3].out, "no runs saved in " + where + "\n");
    EXPECT_EQ(left, std::vector<std::string>{"pay.db"});
}

}  // namespace
}  // namespace talvo::testing
