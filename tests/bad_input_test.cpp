// Bad input to `talvo run`, end to end with the real binary and module: exit
// status 2, one line on standard error naming the file and the place, nothing
// on standard output, and a trace file named with --trace left untouched.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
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

// Ends in a slash, so a case's bare file name can be appended to it as it stands.
const std::string kBad = TALVO_TEST_DATA_DIR "/bad/";

ProcessResult talvo_run(const Args& args) {
    Args all{"run"};
    all.insert(all.end(), args.begin(), args.end());
    return talvo::test_support::talvo(all);
}

// Runs `path` with --trace onto an existing and onto a new trace file and
// checks the whole contract of an unusable run file.
void expect_rejected(const std::string& path, const std::string& after_path) {
    // A fresh folder for each call, so that new.txt cannot be there from an earlier case and its
    // absence at the end means something.
    const TempDir dir;
    write_file(dir.file("kept.txt"), "earlier line\n");
    for (const char* trace : {"kept.txt", "new.txt"}) {
        SCOPED_TRACE(trace);
        const ProcessResult result = talvo_run({"--trace", dir.file(trace), path});
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.out, "");
        // Just the beginning of the message is compared: a case gives as much of the text after
        // the path as it wants to pin down, and the command may say more behind it.
        const std::string expected = "talvo: " + path + ": " + after_path;
        EXPECT_EQ(result.err.substr(0, expected.size()), expected) << result.err;
        // An empty text would slip through the next check: find() gives npos, and 0 - 1 in an
        // unsigned size is that same value.
        ASSERT_FALSE(result.err.empty());
        // The first line break is also the last character, so the message is exactly one line.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    }
    EXPECT_EQ(read_file(dir.file("kept.txt")), "earlier line\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("new.txt")));
}

TEST(BadInput, EachUnusableRunFileIsOneMessageNamingFileAndPlace) {
    // Text that is no JSON is placed by line and column, a wrong value by its path of keys and
    // indices. The number 4294967326 is 2^32 + 30: cut to 32 bits it would pass for a period of 30
    // days, hence the check of its range. The room of 20 bytes is the field's width of 21 less the
    // closing NUL.
    const struct {
        const char* file;
        const char* after_path;
    } cases[] = {
        {"not-json.json", "line 1, column 1: syntax error: unexpected 'p'; expected a value"},
        {"truncated.json",
         "line 6, column 57: syntax error: invalid string: missing closing quote"},
        {"type-top-level.json", "top level: expected an object, found an array"},
        {"type-loans.json", "loans: expected an array, found an object"},
        {"type-loan.json", "loans[0]: expected an object, found a string"},
        {"type-field.json", "loans[0].MSP:Cuota: expected a number, found a string"},
        {"type-setting.json", "concept_settings.INT.MSP:NPer: expected a string, found a number"},
        {"type-balance.json", "balances[0].balance: expected a number, found null"},
        {"unknown-key.json", "loans[0].MSP:Cuot: unknown key"},
        {"invalid-utf8.json", "line 1, column 29: syntax error: invalid string: ill-formed UTF-8"},
        {"text-over-room.json",
         "loans[0].MSP:EMPLEADO: text of 21 bytes does not fit its room of 20"},
        {"date-not-leap.json", R"(CPR:RECORD.CPR:F_Fin: "2023-02-29" is not a calendar date)"},
        {"date-month-13.json", R"(CPR:RECORD.CPR:F_Ini: "2024-13-01" is not a calendar date)"},
        {"date-short.json", R"(loans[0].MSP:F_Prestamo: "24-3-1" is not a calendar date)"},
        {"integer-over-32-bits.json",
         "loans[0].MSP:Per_I: expected an integer within the 32-bit signed range, found "
         "4294967326"},
        {"balance-twice.json",
         R"(balances[1]: loan "P-1" with concept "PRES" is given already in balances[0])"},
        {"concept-unmatched.json", R"(loans[1].concept: "VIV" matches no CMP:CONCEPTO)"},
        {"concept-missing.json", R"(loans[0]: missing key "concept")"},
        {"loans-missing.json", R"(top level: missing key "loans")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        expect_rejected(kBad + c.file, c.after_path);
    }
}

// These inputs fail at opening, at reading or by their sheer size, and must still keep to the same
// contract as a small file with a wrong value.
TEST(BadInput, WhatIsNoFileOrNoRunFileAtAllIsRejectedAlike) {
    const TempDir dir;
    std::filesystem::create_directory(dir.file("folder.json"));
    expect_rejected(dir.file("missing.json"), "cannot read: no such file or directory");
    expect_rejected(dir.file("folder.json"), "cannot read: is a directory");

    // Nesting far deeper than any stack would take if it were recursed into.
    write_file(dir.file("deep.json"),
               R"({"loans": [{"concept": "PRES", "MSP:Cuota": )" + std::string(1'000'000, '['));
    // The text is also cut off without one closing bracket, yet the wrong type is what gets told:
    // the first bracket settles it, before the depth or the missing end can matter.
    expect_rejected(dir.file("deep.json"), "loans[0].MSP:Cuota: expected a number, found an array");

    // 200 MB of one JSON array of numbers, written here rather than kept.
    {
        std::FILE* big = std::fopen(dir.file("big.json").c_str(), "wb");
        ASSERT_NE(big, nullptr);
        const std::string block = [] {
            std::string numbers = "[";
            while (numbers.size() < (1u << 20)) numbers += "12345678,";
            return numbers;
        }();
        for (int mb = 0; mb < 200; ++mb) std::fwrite(block.data(), 1, block.size(), big);
        std::fputs("0]", big);
        // Closing writes out what is still buffered, so it has to come before the command reads
        // the file; a failure here ends the test rather than being blamed on the command.
        ASSERT_EQ(std::fclose(big), 0);
    }
    expect_rejected(dir.file("big.json"), "top level: expected an object, found an array");
}

// The border of what is accepted: a missing "loans" key is an error, an empty array is a run with
// no calls.
TEST(BadInput, AnEmptyLoansArraySettlesNothingAndIsNoError) {
    const TempDir dir;
    write_file(dir.file("trace.txt"), "earlier line\n");
    const ProcessResult result =
        talvo_run({"--json", "--trace", dir.file("trace.txt"), kBad + "loans-empty.json"});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Both sides are parsed, so blanks and line breaks in the output do not count.
    EXPECT_EQ(nlohmann::json::parse(result.out),
              nlohmann::json::parse(R"({"calls": [], "queue": []})"));
    // With no loan settled there is no line to append, and opening the trace file must not empty
    // it.
    EXPECT_EQ(read_file(dir.file("trace.txt")), "earlier line\n");
}

}  // namespace
