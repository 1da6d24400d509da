// The files that `talvo compare --csv`, `--xlsx` and `talvo report --html` write: an
// input named as the output (or a file SQLite keeps beside one) is refused
// and left as it was, a device or a pipe is written in place and never
// removed or replaced, a link is written through, and a file is replaced
// only when the whole command has succeeded.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "run_process.h"
#include "talvo_command.h"

namespace {

using talvo::test_support::ProcessResult;
using talvo::test_support::read_file;
using talvo::test_support::TempDir;
using talvo::test_support::write_file;
using Args = std::vector<std::string>;

const std::string kPayroll = TALVO_EXAMPLES_DIR "/payroll.json";
const std::string kParallel = TALVO_EXAMPLES_DIR "/parallel-run/";

using talvo::test_support::talvo;

// The inputs copied into `dir`, so that a faulty command can only harm copies.
struct Inputs {
    std::string run, reference, map, accepted, module;
    explicit Inputs(const TempDir& dir)
        : run{dir.file("payroll.json")},
          reference{dir.file("reference.csv")},
          map{dir.file("map.csv")},
          accepted{dir.file("accepted.csv")},
          module{dir.file("module.so")} {
        write_file(run, read_file(kPayroll));
        write_file(reference, read_file(kParallel + "reference.csv"));
        write_file(map, read_file(kParallel + "map.csv"));
        write_file(accepted, read_file(kParallel + "accepted.csv"));
        std::filesystem::copy_file(TALVO_MODULE_PATH, module);
    }
};

// Each command with OUT as its output file.
struct Writer {
    const char* name;
    Args (*args)(const Inputs&, const std::string& out);
    const char* content;  // how the output starts
};

const Writer kWriters[] = {
    {"compare --csv",
     [](const Inputs& in, const std::string& out) {
         return Args{"compare", "--map", in.map, "--accepted", in.accepted, "--module",
                     in.module, "--csv", out,    in.run,       in.reference};
     },
     "loan,employee,concept,ours,reference"},
    {"compare --xlsx",
     [](const Inputs& in, const std::string& out) {
         return Args{"compare", "--map",  in.map, "--accepted", in.accepted, "--module",
                     in.module, "--xlsx", out,    in.run,       in.reference};
     },
     "PK\x03\x04"},  // a ZIP archive
    {"report --html",
     [](const Inputs& in, const std::string& out) {
         return Args{"report", "--html",   out,       "--compare",  in.reference, "--map",
                     in.map,   "--module", in.module, "--accepted", in.accepted,  in.run};
     },
     "<!DOCTYPE html>"},
    {"report --compare --xlsx",
     [](const Inputs& in, const std::string& out) {
         return Args{"report",    "--html", "/dev/null", "--compare", in.reference,
                     "--map",     in.map,   "--module",  in.module,   "--accepted",
                     in.accepted, "--xlsx", out,         in.run};
     },
     "PK\x03\x04"},
};

TEST(OutputFiles, AnInputNamedAsTheOutputIsRefusedAndKept) {
    for (const Writer& writer : kWriters) {
        const TempDir dir;
        const Inputs in{dir};
        for (const std::string* input :
             {&in.run, &in.reference, &in.map, &in.accepted, &in.module}) {
            SCOPED_TRACE(std::string{writer.name} + " over " + *input);
            const std::string before = read_file(*input);
            // Through a link too, as the same file by another name.
            const std::string link = dir.file("link");
            std::filesystem::remove(link);
            std::filesystem::create_symlink(*input, link);
            for (const std::string& out : {*input, link}) {
                const ProcessResult result = talvo(writer.args(in, out));
                EXPECT_EQ(result.exit_status, 2) << result.err;
                EXPECT_NE(result.err.find(out + ": is an input of the"), std::string::npos)
                    << result.err;
                EXPECT_EQ(read_file(*input), before);
            }
        }
    }
}

TEST(OutputFiles, ALinkIsWrittenThroughAndStaysALink) {
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const TempDir dir;
        const Inputs in{dir};
        const std::string target = dir.file("out");
        const std::string link = dir.file("link");
        write_file(target, "old output");
        std::filesystem::create_symlink(target, link);
        const ProcessResult result = talvo(writer.args(in, link));
        EXPECT_EQ(result.err.find("cannot write"), std::string::npos) << result.err;
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(read_file(target).rfind(writer.content, 0), 0u);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator{dir.path()},
                                std::filesystem::directory_iterator{}),
                  7);  // five inputs, the file and its link: no partial file left
    }
}

TEST(OutputFiles, APipeIsWrittenInPlaceAndStaysAPipe) {
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const TempDir dir;
        const Inputs in{dir};
        const std::string fifo = dir.file("fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // Open for reading first, so that the command's open does not wait.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        ::fcntl(reader, F_SETPIPE_SZ, 1 << 20);
        const ProcessResult result = talvo(writer.args(in, fifo));
        EXPECT_EQ(result.err.find("cannot write"), std::string::npos) << result.err;
        std::string received(64, '\0');
        const ssize_t got = ::read(reader, received.data(), received.size());
        ::close(reader);
        ASSERT_GT(got, 0);
        EXPECT_EQ(received.rfind(writer.content, 0), 0u) << received;
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    }
}

// A full device: the failure is reported, and the device is neither removed
// nor replaced by a regular file.
TEST(OutputFiles, AFullDeviceFailsAndStaysADevice) {
    if (!std::filesystem::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(writer.name);
        const TempDir dir;
        const Inputs in{dir};
        const ProcessResult result = talvo(writer.args(in, "/dev/full"));
        EXPECT_NE(result.exit_status, 0);
        EXPECT_NE(result.err.find("/dev/full: cannot write: No space left on device"),
                  std::string::npos)
            << result.err;
        EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    }
}

// A saved run as OURS, or the database `run` reads: the write-ahead log,
// the shared memory and the rollback journal beside it are refused, whether
// SQLite has them at the moment or not, also with the database named through
// a link, and none is created or changed.
TEST(OutputFiles, TheFilesSQLiteKeepsBesideADatabaseAreRefused) {
    const TempDir dir;
    const Inputs in{dir};
    const std::string db = dir.file("pay.db");
    ASSERT_EQ(talvo({"import", in.run, db}).exit_status, 0);
    ASSERT_EQ(talvo({"run", "--module", in.module, "--save", db}).exit_status, 0);
    const std::string link = dir.file("link.db");
    std::filesystem::create_symlink(db, link);
    const struct {
        const char* name;
        Args (*args)(const std::string& database, const std::string& reference,
                     const std::string& out);
    } commands[] = {
        {"compare --csv",
         [](const std::string& database, const std::string& reference, const std::string& out) {
             return Args{"compare", "--csv", out, database, reference};
         }},
        {"report --html",
         [](const std::string& database, const std::string&, const std::string& out) {
             return Args{"report", "--html", out, database};
         }},
        {"run --trace",
         [](const std::string& database, const std::string&, const std::string& out) {
             return Args{"run", "--trace", out, database};
         }},
    };
    for (const auto& command : commands) {
        for (const std::string& named : {db, link}) {
            for (const char* suffix : {"-wal", "-shm", "-journal"}) {
                for (const bool present : {false, true}) {
                    SCOPED_TRACE(std::string{command.name} + " " + db + suffix + " through " +
                                 named + (present ? ", present" : ", absent"));
                    const std::string out = db + suffix;
                    if (present) write_file(out, "kept by SQLite");
                    const ProcessResult result = talvo(command.args(named, in.reference, out));
                    EXPECT_EQ(result.exit_status, 2) << result.err;
                    EXPECT_NE(result.err.find("which SQLite keeps beside " + named),
                              std::string::npos)
                        << result.err;
                    if (present) {
                        EXPECT_EQ(read_file(out), "kept by SQLite");
                        std::filesystem::remove(out);
                    }
                    EXPECT_FALSE(std::filesystem::exists(out));
                }
            }
        }
    }
}

// The file is replaced only when the whole command has succeeded: a report
// that cannot be written to standard output leaves the CSV as it was.
TEST(OutputFiles, AFailedStandardOutputLeavesTheFileAsItWas) {
    const TempDir dir;
    const Inputs in{dir};
    const std::string out = dir.file("variances.csv");
    for (const char* stdout_path : {"/dev/full", talvo::test_support::kClosedOutput}) {
        SCOPED_TRACE(stdout_path);
        write_file(out, "old output");
        const ProcessResult result = talvo::test_support::run_process(
            TALVO_CLI_PATH, kWriters[0].args(in, out), "/dev/null", stdout_path);
        EXPECT_EQ(result.exit_status, 2) << result.err;
        EXPECT_EQ(result.err, "talvo: cannot write standard output\n");
        EXPECT_EQ(read_file(out), "old output");
        EXPECT_EQ(talvo::test_support::files_in(dir.path()).size(), 6u);  // no partial file left
    }
}

// A file-size limit reached while the file is written is a write failure:
// told, exit status non-zero, the file as it was and no temporary file left.
// The limit is one block (512 bytes): room for the message on standard
// error, not for the variances without the map or the page.
TEST(OutputFiles, AFileSizeLimitIsAWriteFailure) {
    const TempDir dir;
    const Inputs in{dir};
    const std::string out = dir.file("out");
    const Args commands[] = {
        {"compare", "--module", in.module, "--csv", out, in.run, in.reference},
        {"report", "--module", in.module, "--html", out, in.run},
        {"compare", "--module", in.module, "--xlsx", out, in.run, in.reference},
    };
    for (const Args& command : commands) {
        SCOPED_TRACE(::testing::PrintToString(command));
        write_file(out, "old output");
        Args args = {"-c", "ulimit -f 1 && exec \"$0\" \"$@\"", TALVO_CLI_PATH};
        args.insert(args.end(), command.begin(), command.end());
        const ProcessResult result =
            talvo::test_support::run_process("/bin/sh", args, "/dev/null", "/dev/null");
        EXPECT_GT(result.exit_status, 0);
        EXPECT_NE(result.err.find(out + ": cannot write: File too large"), std::string::npos)
            << result.err;
        EXPECT_EQ(read_file(out), "old output");
        EXPECT_EQ(talvo::test_support::files_in(dir.path()).size(), 6u);  // no partial file left
    }
}

// A signal that ends the command while the file is being written: the
// temporary file goes with it and FILE is as it was, or, when the command
// was done first, whole. The signal is sent once the temporary file is seen
// (or not at all when the command ends first), so what is checked holds
// whatever the scheduling.
TEST(OutputFiles, ASignalWhileTheFileIsWrittenLeavesNoTemporaryFile) {
    const TempDir dir;
    const Inputs in{dir};
    std::string many = "loan,concept,amount\n";
    for (int i = 0; i < 200000; ++i) many += "R-" + std::to_string(i) + ",INT,1.5\n";
    write_file(in.reference, many);
    const std::string out = dir.file("variances.csv");
    const auto partial_seen = [&] {
        for (const std::string& name : talvo::test_support::files_in(dir.path())) {
            if (name.find(".partial-") != std::string::npos) return true;
        }
        return false;
    };
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(signal);
        write_file(out, "old output");
        const int child = talvo::test_support::start_process(
            TALVO_CLI_PATH, {"compare", "--module", in.module, "--csv", out, in.run, in.reference},
            "/dev/null", "/dev/null");
        ASSERT_GT(child, 0);
        int status = 0;
        bool ended = false;
        while (!ended && !partial_seen()) {
            ended = ::waitpid(child, &status, WNOHANG) == child;
            if (!ended) ::usleep(200);
        }
        if (!ended) {
            ::kill(child, signal);
            ASSERT_EQ(::waitpid(child, &status, 0), child);
        }
        EXPECT_FALSE(partial_seen());
        const std::string written = read_file(out);
        if (written != "old output") {
            EXPECT_EQ(written.rfind("loan,employee,concept,ours,reference", 0), 0u);
            EXPECT_EQ(written.back(), '\n');
        }
    }
}

// Two files staged at once (the CSV and the workbook, both written before the
// report): a signal that ends the command removes both temporary files, not
// only the last one staged. Standard output is a pipe no one reads, so the
// report holds the command with both staged; the signal is sent once both
// are seen (or not at all when the command ends first).
TEST(OutputFiles, ASignalWithTwoFilesStagedLeavesNeitherTemporaryFile) {
    const TempDir dir;
    const Inputs in{dir};
    std::string many = "loan,concept,amount\n";
    for (int i = 0; i < 200000; ++i) many += "R-" + std::to_string(i) + ",INT,1.5\n";
    write_file(in.reference, many);
    const std::string csv = dir.file("variances.csv");
    const std::string xlsx = dir.file("variances.xlsx");
    const std::string fifo = dir.file("report");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto partials = [&] {
        std::size_t count = 0;
        for (const std::string& name : talvo::test_support::files_in(dir.path())) {
            if (name.find(".partial-") != std::string::npos) ++count;
        }
        return count;
    };
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        write_file(csv, "old output");
        write_file(xlsx, "old output");
        // Open for reading first, so that the command's open does not wait;
        // never read.
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        const int child = talvo::test_support::start_process(
            TALVO_CLI_PATH,
            {"compare", "--module", in.module, "--csv", csv, "--xlsx", xlsx, in.run, in.reference},
            fifo, "/dev/null");
        ASSERT_GT(child, 0);
        int status = 0;
        bool ended = false;
        while (!ended && partials() < 2) {
            ended = ::waitpid(child, &status, WNOHANG) == child;
            if (!ended) ::usleep(200);
        }
        if (!ended) {
            ::kill(child, signal);
            ASSERT_EQ(::waitpid(child, &status, 0), child);
        }
        ::close(reader);
        EXPECT_EQ(partials(), 0u);
        const std::string written = read_file(csv);
        if (written != "old output") {
            EXPECT_EQ(written.rfind("loan,employee,concept,ours,reference", 0), 0u);
        }
        const std::string workbook = read_file(xlsx);
        if (workbook != "old output") {
            EXPECT_EQ(workbook.rfind("PK\x03\x04", 0), 0u);
        }
    }
}

// "-": the page goes to standard output, where nothing else goes; the
// variance CSV and the workbook are refused, since standard output carries
// the report. No file named "-" is made.
TEST(OutputFiles, ADashIsStandardOutputForThePageAndRefusedForTheCsvAndTheWorkbook) {
    const TempDir dir;
    const Inputs in{dir};
    const std::string dash = std::filesystem::current_path() / "-";
    ASSERT_FALSE(std::filesystem::exists(dash));
    const ProcessResult page = talvo(kWriters[2].args(in, "-"));
    EXPECT_EQ(page.exit_status, 0) << page.err;
    EXPECT_EQ(page.out.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(page.out.substr(page.out.size() - 8), "</html>\n");
    for (const auto& [writer, option] :
         {std::pair{kWriters[0], "--csv"}, std::pair{kWriters[1], "--xlsx"}}) {
        const ProcessResult refused = talvo(writer.args(in, "-"));
        EXPECT_EQ(refused.exit_status, 2);
        EXPECT_EQ(refused.err, std::string{"talvo: "} + option +
                                   " -: standard output carries the report; name a file\n");
        EXPECT_EQ(refused.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(dash));
}

// The workbook and the CSV or the page of one file, by its name or through a
// link: the one published last would replace the other.
TEST(OutputFiles, TheWorkbookAndAnotherOutputOfOneFileAreRefused) {
    const TempDir dir;
    const Inputs in{dir};
    const std::string out = dir.file("out");
    const std::string link = dir.file("link");
    write_file(out, "old output");
    std::filesystem::create_symlink(out, link);
    for (const std::string& workbook : {out, link}) {
        SCOPED_TRACE(workbook);
        const struct {
            Args args;
            const char* message;
        } commands[] = {
            {{"compare", "--module", in.module, "--csv", out, "--xlsx", workbook, in.run,
              in.reference},
             "--csv and --xlsx name one file"},
            {{"report", "--module", in.module, "--html", out, "--xlsx", workbook, "--compare",
              in.reference, in.run},
             "--html and --xlsx name one file"},
        };
        for (const auto& command : commands) {
            const ProcessResult result = talvo(command.args);
            EXPECT_EQ(result.exit_status, 2) << result.err;
            EXPECT_NE(result.err.find(command.message), std::string::npos) << result.err;
            EXPECT_EQ(read_file(out), "old output");
        }
    }
}

// Two outputs of one file that is not there yet, spelt two ways: refused
// before anything is read, and nothing made (the register recorded, then
// replaced by the CSV, was lost).
TEST(OutputFiles, TwoOutputsOfOneNewFileAreRefused) {
    const TempDir dir;
    const Inputs in{dir};
    const std::string out = dir.file("out");
    const std::string again = dir.path() + "/./out";
    const struct {
        Args args;
        const char* message;
    } commands[] = {
        {{"compare", "--module", in.module, "--csv", out, "--record", again, in.run, in.reference},
         "--record names the file of another output"},
        {{"compare", "--module", in.module, "--xlsx", out, "--record", again, in.run, in.reference},
         "--record names the file of another output"},
        {{"compare", "--module", in.module, "--csv", out, "--xlsx", again, in.run, in.reference},
         "--csv and --xlsx name one file"},
        {{"report", "--module", in.module, "--html", out, "--xlsx", again, "--compare",
          in.reference, in.run},
         "--html and --xlsx name one file"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(::testing::PrintToString(command.args));
        const ProcessResult result = talvo(command.args);
        EXPECT_EQ(result.exit_status, 2) << result.err;
        EXPECT_NE(result.err.find(command.message), std::string::npos) << result.err;
        EXPECT_EQ(talvo::test_support::files_in(dir.path()).size(), 5u);  // nothing made
    }
}

// An output file that standard output goes to as well: the report (or the
// page) would be written into it, and then replaced by the file, or written
// over a register. Refused before anything is written.
TEST(OutputFiles, AFileThatStandardOutputGoesToIsRefused) {
    const TempDir dir;
    const Inputs in{dir};
    const std::string out = dir.file("out");
    const struct {
        Args args;
        const char* option;
    } commands[] = {
        {{"compare", "--module", in.module, "--csv", out, in.run, in.reference}, "--csv"},
        {{"compare", "--module", in.module, "--xlsx", out, in.run, in.reference}, "--xlsx"},
        {{"compare", "--module", in.module, "--record", out, in.run, in.reference}, "--record"},
        {{"report", "--module", in.module, "--html", "-", "--compare", in.reference, "--xlsx", out,
          in.run},
         "--xlsx"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(::testing::PrintToString(command.args));
        write_file(out, "old output");
        const ProcessResult result =
            talvo::test_support::run_process(TALVO_CLI_PATH, command.args, "/dev/null", out);
        EXPECT_EQ(result.exit_status, 2) << result.err;
        EXPECT_EQ(result.err.rfind(std::string{"talvo: "} + command.option + " " + out +
                                       ": standard output goes there too",
                                   0),
                  0u)
            << result.err;
        EXPECT_EQ(read_file(out), "old output");
    }
}

// The page's workbook is of a comparison: without --compare it is refused.
TEST(OutputFiles, TheWorkbookOfAPageWithoutAComparisonIsRefused) {
    const TempDir dir;
    const Inputs in{dir};
    const ProcessResult result = talvo({"report", "--module", in.module, "--html",
                                        dir.file("page.html"), "--xlsx", dir.file("out"), in.run});
    EXPECT_EQ(result.exit_status, 2) << result.err;
    EXPECT_EQ(result.err, "talvo: --xlsx belongs to --compare\n");
    EXPECT_EQ(talvo::test_support::files_in(dir.path()).size(), 5u);  // neither file written
}

}  // namespace
