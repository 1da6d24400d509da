// The files that `talvo compare --csv` and `talvo report --html` write: an
// input named as the output is refused and left as it was, a device or a
// pipe is written in place and never removed or replaced, a link is
// written through.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_process.h"

namespace {

using talvo::test_support::ProcessResult;
using talvo::test_support::read_file;
using talvo::test_support::TempDir;
using talvo::test_support::write_file;
using Args = std::vector<std::string>;

const std::string kPayroll = TALVO_EXAMPLES_DIR "/payroll.json";
const std::string kParallel = TALVO_EXAMPLES_DIR "/parallel-run/";

ProcessResult talvo(const Args& args) {
    return talvo::test_support::run_process(TALVO_CLI_PATH, args);
}

// The inputs copied into `dir`, so that a faulty command can only harm copies.
struct Inputs {
    std::string run, reference, map, accepted;
    explicit Inputs(const TempDir& dir)
        : run{dir.file("payroll.json")},
          reference{dir.file("reference.csv")},
          map{dir.file("map.csv")},
          accepted{dir.file("accepted.csv")} {
        write_file(run, read_file(kPayroll));
        write_file(reference, read_file(kParallel + "reference.csv"));
        write_file(map, read_file(kParallel + "map.csv"));
        write_file(accepted, read_file(kParallel + "accepted.csv"));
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
         return Args{"compare", "--map", in.map, "--accepted", in.accepted,
                     "--csv",   out,     in.run, in.reference};
     },
     "loan,employee,concept,ours,reference"},
    {"report --html",
     [](const Inputs& in, const std::string& out) {
         return Args{"report", "--html", out,          "--compare", in.reference,
                     "--map",  in.map,   "--accepted", in.accepted, in.run};
     },
     "<!DOCTYPE html>"},
};

TEST(OutputFiles, AnInputNamedAsTheOutputIsRefusedAndKept) {
    for (const Writer& writer : kWriters) {
        const TempDir dir;
        const Inputs in{dir};
        for (const std::string* input : {&in.run, &in.reference, &in.map, &in.accepted}) {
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
                  6);  // four inputs, the file and its link: no partial file left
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

}  // namespace
