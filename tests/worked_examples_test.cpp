// The worked examples of the interest methods and of the loan charge, settled
// end to end by `talvo run --json` on the run files in data/worked/.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run_process.h"

namespace talvo::testing {
namespace {

using Json = nlohmann::json;

struct Example {
    const char* file;
    const char* loan;
    // Becomes a JSON array, since its elements are objects and not key and value pairs. Array
    // comparison depends on order, so the interest posting must come before the principal one
    // where a row lists them that way.
    Json postings;
};

// Returns the first call for the loan. If there is none the result is a null value, on which the
// callers' at() throws, so a missing loan fails the test instead of passing unnoticed.
Json call_of(const Json& document, const std::string& loan) {
    for (const Json& call : document.at("calls")) {
        if (call.at("MSP:PRESTAMO") == loan) return call;
    }
    return Json{};
}

TEST(WorkedExamples, SettleToTheirFigures) {
    // The value is held as a double, yet it equals an integer of the same size in the output: the
    // JSON library compares numbers by value, so 19672 matches 19672.0.
    const auto entry = [](const char* code, double value) {
        return Json{{"TAB_N:Concepto", code}, {"TAB_N:Valor", value}};
    };
    const Example examples[] = {
        {"periodic.json", "SIMPLE-J", {entry("ISIM", 19672), entry("PSIM", 50000)}},
        {"periodic.json", "SIMPLE-360", {entry("ISIM", 20000), entry("PSIM", 50000)}},
        {"periodic.json", "COMPOUND-12", {entry("ICMP", 18088), entry("PCMP", 50000)}},
        {"periodic.json", "COMPOUND-0", {entry("ICM0", 113553), entry("PCM0", 50000)}},
        {"periodic.json", "CAPPED", {entry("ISIM", 600), entry("PSIM", 30600)}},
        {"day_count.json", "DAYS-360", {entry("INT", 20667), entry("PRES", 50000)}},
        {"day_count.json", "DAYS-J", {entry("INT", 19672), entry("PRES", 50000)}},
        {"day_count.json", "DAYS-360-V", {entry("INT", 19633), entry("PRES", 50000)}},
        {"loan_charge.json", "CHARGED", {entry("PRES", 10000), entry("CARG", 6.25)}},
    };
    for (const Example& example : examples) {
        const std::string path = std::string{TALVO_TEST_DATA_DIR} + "/worked/" + example.file;
        const test_support::ProcessResult run =
            test_support::run_process(TALVO_CLI_PATH, {"run", "--json", path});
        // Stops the test before the output is parsed, as a failed run may not have printed JSON,
        // and shows the program's error text instead.
        ASSERT_EQ(run.exit_status, 0) << run.err;
        const Json call = call_of(Json::parse(run.out), example.loan);
        EXPECT_EQ(call.at("postings"), example.postings) << example.file << " " << example.loan;
    }
}

TEST(WorkedExamples, DayCountFieldsAreLeftAsGiven) {
    const std::string path = std::string{TALVO_TEST_DATA_DIR} + "/worked/day_count.json";
    const test_support::ProcessResult run =
        test_support::run_process(TALVO_CLI_PATH, {"run", "--json", path});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // The same loan is checked for its postings above. Here the run's output must still carry the
    // last interest date, 29 February, and the 30 days, so settling may not overwrite them with
    // values it works out.
    const Json call = call_of(Json::parse(run.out), "DAYS-360");
    EXPECT_EQ(call.at("MSP:F_Ult_Int"), "2024-02-29");
    EXPECT_EQ(call.at("MSP:Per_I"), 30);
}

}  // namespace
}  // namespace talvo::testing
