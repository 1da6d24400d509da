// The --trace file is complete or untouched.
#include "standin/output/trace_output.h"

#include <sys/resource.h>

#include <gtest/gtest.h>
#include <csignal>
#include <filesystem>
#include <string>

#include "run_process.h"

namespace {

using talvo::standin::TraceOutput;
using talvo::standin::TraceOutputError;
using talvo::test_support::read_file;
using talvo::test_support::TempDir;
using talvo::test_support::write_file;

TEST(TraceFile, AppendsToAFileThatExistsAndCreatesOneThatDoesNot) {
    const TempDir dir;
    write_file(dir.file("old.txt"), "earlier run\n");
    // The output object is a temporary that is gone at the end of the statement, so the checks
    // below read the file after it was closed.
    TraceOutput{dir.file("old.txt")}.append("line 1\nline 2\n");
    TraceOutput{dir.file("new.txt")}.append("line 1\n");
    EXPECT_EQ(read_file(dir.file("old.txt")), "earlier run\nline 1\nline 2\n");
    EXPECT_EQ(read_file(dir.file("new.txt")), "line 1\n");
}

// Each trace line stays a line of its own after a last line left open.
TEST(TraceFile, BeginsItsLinesOnALineOfTheirOwn) {
    // A line break is put in front when the file's last byte is not a newline; a lone carriage
    // return does not count as one. An empty file needs no break, and an empty append adds
    // nothing, not even the break.
    const struct {
        std::string before;
        std::string appended;
        std::string after;
    } cases[] = {
        {"earlier run", "line 1\n", "earlier run\nline 1\n"},
        {"earlier run\r", "line 1\n", "earlier run\r\nline 1\n"},
        {"earlier run\n", "line 1\n", "earlier run\nline 1\n"},
        {"", "line 1\n", "line 1\n"},
        {"earlier run", "", "earlier run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        const TempDir dir;
        write_file(dir.file("old.txt"), c.before);
        TraceOutput{dir.file("old.txt")}.append(c.appended);
        EXPECT_EQ(read_file(dir.file("old.txt")), c.after);
        write_file(dir.file("undone.txt"), c.before);
        // The object is destroyed at the end of this statement without a commit, which must also
        // take back a line break put in front.
        TraceOutput{dir.file("undone.txt")}.stage(c.appended);  // never committed
        EXPECT_EQ(read_file(dir.file("undone.txt")), c.before);
    }
}

TEST(TraceFile, IsLeftAsItWasWhenTheRunEndsBeforeTheAppend) {
    const TempDir dir;
    write_file(dir.file("old.txt"), "earlier run\n");
    { const TraceOutput old_file{dir.file("old.txt")}; }
    { const TraceOutput new_file{dir.file("new.txt")}; }
    EXPECT_EQ(read_file(dir.file("old.txt")), "earlier run\n");
    // Opening the output and dropping it again must not leave an empty new file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("new.txt")));
}

TEST(TraceFile, AStagedAppendIsKeptOnlyWhenCommitted) {
    const TempDir dir;
    write_file(dir.file("old.txt"), "earlier run\n");
    {
        TraceOutput old_file{dir.file("old.txt")};
        old_file.stage("line 1\n");
        TraceOutput new_file{dir.file("new.txt")};
        new_file.stage("line 1\n");
        // Staged text is already in the file and can be read there; the commit decides whether it
        // stays once the object is gone.
        EXPECT_EQ(read_file(dir.file("old.txt")), "earlier run\nline 1\n");
    }  // the run failed after staging: both undone
    EXPECT_EQ(read_file(dir.file("old.txt")), "earlier run\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("new.txt")));
    {
        TraceOutput old_file{dir.file("old.txt")};
        old_file.stage("line 1\n");
        old_file.commit();
        // One object serves one append: after its commit a further stage is refused, and the
        // committed text stays as it is.
        EXPECT_THROW(old_file.stage("again\n"), TraceOutputError);
    }
    EXPECT_EQ(read_file(dir.file("old.txt")), "earlier run\nline 1\n");
}

TEST(TraceFile, CannotBeOpenedInAMissingFolderOrOnAFolder) {
    const TempDir dir;
    EXPECT_THROW(TraceOutput{dir.file("missing/trace.txt")}, TraceOutputError);
    EXPECT_THROW(TraceOutput{dir.path()}, TraceOutputError);
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST(TraceFile, ReportsAWriteThatFails) {
    // On Linux this device opens normally and fails each write as if the disk were full, so the
    // error has to come from append() and not from the constructor.
    TraceOutput full{"/dev/full"};
    EXPECT_THROW(full.append("line\n"), TraceOutputError);
}

// A file size limit makes a write fail after part of the text went in.
class SizeLimit {
public:
    explicit SizeLimit(rlim_t bytes) {
        // Writing past the limit raises this signal, which ends the process by default. Ignored,
        // it lets the write return an error instead; it stays ignored after the destructor.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        // Lowers the soft limit alone. The hard limit keeps its value, so the destructor may raise
        // the soft one again without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~SizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

TEST(TraceFile, IsCutBackOrRemovedWhenAnAppendFailsHalfway) {
    const TempDir dir;
    write_file(dir.file("old.txt"), "earlier run\n");
    const std::string lines(300, 'x');
    {
        // The old file holds 12 bytes, so 88 of the 300 fit before the write fails; in the new one
        // 100 fit. Declared first, the limit is lifted last, so the cutting back also happens
        // under it.
        const SizeLimit limit{100};
        TraceOutput old_file{dir.file("old.txt")};
        EXPECT_THROW(old_file.append(lines), TraceOutputError);
        TraceOutput new_file{dir.file("new.txt")};
        EXPECT_THROW(new_file.append(lines), TraceOutputError);
    }
    EXPECT_EQ(read_file(dir.file("old.txt")), "earlier run\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("new.txt")));
}

}  // namespace
