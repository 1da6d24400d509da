// Whole-number options: a number too large for its option is refused by
// name, never taken as the largest its type holds; a negative seed is not
// wrapped round to a huge one; "010" (octal 8 to CLI11) is refused. And a
// database given to import as its run file is named as one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_process.h"
#include "talvo_command.h"

namespace {

using talvo::test_support::ProcessResult;
using talvo::test_support::TempDir;
using Args = std::vector<std::string>;

const std::string kPayroll = TALVO_EXAMPLES_DIR "/payroll.json";

using talvo::test_support::talvo;

TEST(OptionValues, OutOfRangeNumbersAreRefusedByName) {
    const TempDir dir;
    const std::string database = dir.file("pay.db");
    ASSERT_EQ(talvo({"import", kPayroll, database}).exit_status, 0);
    const std::string made = dir.file("made.db");
    const struct {
        Args args;
        std::string message;
    } cases[] = {
        {{"results", "--run", "9223372036854775808", database},
         "--run: must be a whole number from 1 to 9223372036854775807 (no leading zeros)"},
        {{"results", "--run", "99999999999999999999", database},
         "--run: must be a whole number from 1 to 9223372036854775807 (no leading zeros)"},
        {{"runs", "--delete", "18446744073709551617", database},
         "--delete: must be a whole number from 1 to 9223372036854775807 (no leading zeros)"},
        {{"compare", "--reference-run", "9223372036854775808", database, database},
         "--reference-run: must be a whole number from 1 to 9223372036854775807 (no leading "
         "zeros)"},
        {{"generate", "--loans", "99999999999999999999", made},
         "--loans: must be a whole number from 1 to 9223372036854775807 (no leading zeros)"},
        {{"results", "--run", "010", database},  // CLI11 would read octal 8
         "--run: must be a whole number from 1 to 9223372036854775807 (no leading zeros)"},
        {{"runs", "--delete", "00", database},
         "--delete: must be a whole number from 1 to 9223372036854775807 (no leading zeros)"},
        {{"generate", "--loans", "0", made},
         "--loans: must be a whole number from 1 to 9223372036854775807 (no leading zeros)"},
        {{"generate", "--loans", "2", "--seed", "-1", made},
         "--seed: must be a whole number from 0 to 18446744073709551615 (no leading zeros)"},
        {{"generate", "--loans", "2", "--seed", "18446744073709551616", made},
         "--seed: must be a whole number from 0 to 18446744073709551615 (no leading zeros)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        const ProcessResult result = talvo(c.args);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "talvo: " + c.message + "\n");
    }
    // A database where a run file belongs is named as one.
    const ProcessResult swapped = talvo({"import", database, dir.file("new.db")});
    EXPECT_EQ(swapped.exit_status, 2);
    EXPECT_EQ(swapped.err, "talvo: " + database +
                               ": a payroll database, not a run file; talvo export writes it as "
                               "one\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("new.db")));
    // The largest numbers are still taken.
    const ProcessResult largest = talvo({"results", "--run", "9223372036854775807", database});
    EXPECT_EQ(largest.err, "talvo: " + database +
                               ": no run 9223372036854775807; talvo runs lists the saved runs\n");
    EXPECT_EQ(
        talvo({"generate", "--loans", "2", "--seed", "18446744073709551615", made}).exit_status, 0);
}

// An amount option is read as a CSV amount is, the nearest real as a run
// file reads a number: too small for any real is 0, beyond the largest real
// is told so, not as "not a number".
TEST(OptionValues, AmountOptionsAreReadAsAmountsAre) {
    const TempDir dir;
    const std::string document = dir.file("result.json");
    const ProcessResult settled = talvo::test_support::run_process(
        TALVO_CLI_PATH, {"run", "--json", kPayroll}, "/dev/null", document);
    ASSERT_EQ(settled.exit_status, 0) << settled.err;
    const struct {
        const char* option;
        const char* value;
        int exit_status;
        std::string message;
    } cases[] = {
        {"--tolerance", "1e-400", 0, ""},
        {"--rounding", "-1e-400", 0, ""},
        {"--tolerance", "0.5", 0, ""},
        {"--tolerance", "1e400", 2, "talvo: --tolerance: is beyond the range of a real\n"},
        {"--rounding", "-1e400", 2, "talvo: --rounding: is beyond the range of a real\n"},
        {"--tolerance", "-1", 2, "talvo: --tolerance: must be at least 0\n"},
        {"--tolerance", "1x", 2, "talvo: --tolerance: must be a number of at least 0\n"},
        {"--rounding", "inf", 2, "talvo: --rounding: must be a number of at least 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.option} + " " + c.value);
        const ProcessResult result = talvo({"compare", c.option, c.value, document, document});
        EXPECT_EQ(result.exit_status, c.exit_status) << result.err;
        EXPECT_EQ(result.err, c.message);
    }
}

}  // namespace
