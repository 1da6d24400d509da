// What a comparison records of what was compared: each kind of side with its
// run's facts and the SHA-256 of the file read, the files the options name,
// every option as given or its default, the program; alike in the text
// report's header, the JSON and the cycle register.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "database_support.h"
#include "run_process.h"
#include "talvo_command.h"

namespace talvo::testing {
namespace {

using Json = nlohmann::json;
using test_support::ProcessResult;
using test_support::read_file;
using test_support::talvo;
using test_support::TempDir;
using test_support::write_file;
using Args = std::vector<std::string>;

const std::string kExamples = TALVO_EXAMPLES_DIR;
const std::string kPayroll = kExamples + "/payroll.json";
const std::string kMap = kExamples + "/parallel-run/map.csv";
// Known files, known digests: the hashing itself is checked, not only its agreement.
const std::string kPayrollSha256 =
    "a912392a8b729a5d0566bb68920c94d5fa4a442fa9d03a5f3164210282b9ee97";
const std::string kMapSha256 = "a385b56e03423a98d8fb1cd12d1a5dbff802faedce552917be1f5068d0d55b80";

std::string sha256sum(const std::string& path) {
    return test_support::run_process("/usr/bin/sha256sum", {path}).out.substr(0, 64);
}

std::string module_file() {
    return (std::filesystem::path{TALVO_CLI_PATH}.parent_path() / "libtalvo.so").string();
}

std::string text_of(const Json& value) {
    return value.is_null() ? "null" : value.get<std::string>();
}

// A side's facts as the JSON gives them, "|" apart, in a fixed order.
std::string facts_of(const Json& side) {
    std::string facts =
        text_of(side["kind"]) + "|" + (side["run_id"].is_null() ? "null" : side["run_id"].dump());
    for (const char* key : {"period", "year", "month", "payroll_type", "module_hash", "sha256"}) {
        facts += "|" + text_of(side[key]);
    }
    return facts;
}

// The same facts as the register keeps them (its period is as the report
// describes it, so it is left out here).
std::string recorded_facts(const std::string& register_file, const std::string& side) {
    const std::vector<std::string> rows = query_rows(
        register_file,
        "SELECT kind || '|' || coalesce(run_id, 'null') || '|' || coalesce(year, 'null') || '|' "
        "|| coalesce(month, 'null') || '|' || coalesce(payroll_type, 'null') || '|' || "
        "coalesce(module_hash, 'null') || '|' || coalesce(sha256, 'null') FROM sources WHERE "
        "side = '" +
            side + "'");
    return rows.size() == 1 ? rows[0] : "rows: " + std::to_string(rows.size());
}

// The JSON's facts less the period, as recorded_facts gives them.
std::string without_period(const std::string& facts) {
    const std::size_t second = facts.find('|', facts.find('|') + 1);
    return facts.substr(0, second) + facts.substr(facts.find('|', second + 1));
}

TEST(ComparedSources, EachKindOfSideInTheHeaderTheJsonAndTheRegister) {
    const TempDir dir;
    const std::string database = dir.file("pay.db");
    ASSERT_EQ(talvo({"import", kPayroll, database}).exit_status, 0);
    ASSERT_EQ(talvo({"run", "--save", database}).exit_status, 0);
    const std::string fnv = query_rows(database, "SELECT module_hash FROM runs")[0];
    const std::string document = dir.file("results.json");
    write_file(document, talvo({"run", "--json", kPayroll}).out);
    const std::string csv = dir.file("results.csv");
    write_file(csv, talvo({"results", "--csv", database}).out);
    const std::string module = "sha256 " + sha256sum(module_file());

    const std::string run_file_facts =
        "run file|null|null|2024|03|null|" + module + "|" + kPayrollSha256;
    const std::string database_facts =
        "database|1|default|2024|03|default|fnv1a-64 " + fnv + "|" + sha256sum(database);
    const std::string document_facts =
        "result document|null|null|null|null|null|null|" + sha256sum(document);
    const std::string csv_facts = "postings CSV|null|null|null|null|null|null|" + sha256sum(csv);
    struct Case {
        std::string ours;
        std::string reference;
        std::string stdin_path;  // the reference read from standard input
        std::string ours_facts;
        std::string reference_facts;
    };
    const std::vector<Case> cases{
        {kPayroll, csv, "", run_file_facts, csv_facts},
        {database, document, "", database_facts, document_facts},
        {document, database, "", document_facts, database_facts},
        // Hashed as it is read: standard input has a SHA-256 too.
        {kPayroll, "-", csv, run_file_facts,
         "postings CSV|null|null|null|null|null|null|" + sha256sum(csv)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ours + " against " + c.reference);
        const std::string stdin_path = c.stdin_path.empty() ? "/dev/null" : c.stdin_path;
        const ProcessResult json = talvo({"compare", "--json", c.ours, c.reference}, stdin_path);
        ASSERT_LE(json.exit_status, 1) << json.err;
        const Json sources = Json::parse(json.out)["sources"];
        EXPECT_EQ(facts_of(sources["ours"]), c.ours_facts);
        EXPECT_EQ(facts_of(sources["reference"]), c.reference_facts);
        EXPECT_EQ(sources["program"].get<std::string>().rfind("talvo ", 0), 0U);

        // The header: each side's line, then its facts' lines.
        const ProcessResult text = talvo({"compare", c.ours, c.reference}, stdin_path);
        const std::string ours_digest = "\n           sha256 " + text_of(sources["ours"]["sha256"]);
        const std::size_t reference_line = text.out.find("\nReference  ");
        EXPECT_LT(text.out.find(ours_digest), reference_line) << text.out;
        const std::size_t reference_digest = text.out.find(
            "\n           sha256 " + text_of(sources["reference"]["sha256"]), reference_line);
        EXPECT_LT(reference_digest, text.out.find("\nOptions    ")) << text.out;
        EXPECT_NE(text.out.find("\nProgram    " + sources["program"].get<std::string>() + "\n"),
                  std::string::npos);

        const std::string register_file = dir.file("cycles-" + std::to_string(++n) + ".db");
        const ProcessResult recorded =
            talvo({"compare", "--record", register_file, c.ours, c.reference}, stdin_path);
        ASSERT_LE(recorded.exit_status, 1) << recorded.err;
        EXPECT_EQ(recorded_facts(register_file, "ours"), without_period(c.ours_facts));
        EXPECT_EQ(recorded_facts(register_file, "reference"), without_period(c.reference_facts));
    }
}

TEST(ComparedSources, EveryOptionGivenOrDefaultAndTheFilesItNames) {
    const TempDir dir;
    const std::string register_file = dir.file("cycles.db");
    const Args args{"--map",
                    kMap,
                    "--tolerance",
                    "0.50",
                    "--strict",
                    kPayroll,
                    kExamples + "/parallel-run/reference.csv"};
    Args json_args{"compare", "--json"};
    json_args.insert(json_args.end(), args.begin(), args.end());
    const Json document = Json::parse(talvo(json_args).out);
    EXPECT_EQ(document["sources"]["files"],
              Json::parse(R"([{"option": "map", "path": ")" + kMap + R"(", "sha256": ")" +
                          kMapSha256 + R"("}])"));
    const Json& options = document["options"];
    EXPECT_EQ(options["tolerance"], Json::parse(R"({"value": "0.5", "given": true})"));
    EXPECT_EQ(options["rounding"], Json::parse(R"({"value": "1", "given": false})"));
    EXPECT_EQ(options["strict"], Json::parse(R"({"value": "yes", "given": true})"));
    EXPECT_EQ(options["accepted"], Json::parse(R"({"value": "none", "given": false})"));

    Args text_args{"compare"};
    text_args.insert(text_args.end(), args.begin(), args.end());
    const std::string text = talvo(text_args).out;
    EXPECT_NE(text.find("\nMap        " + kMap + "\n           sha256 " + kMapSha256 + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nOptions    tolerance 0.5; map " + kMap + "; strict yes\nDefaults   "),
              std::string::npos)
        << text;

    Args record_args{"compare", "--record", register_file};
    record_args.insert(record_args.end(), args.begin(), args.end());
    ASSERT_LE(talvo(record_args).exit_status, 1);
    EXPECT_EQ(query_rows(register_file, "SELECT name || '|' || sha256 FROM files"),
              (std::vector<std::string>{"map|" + kMapSha256}));
    std::vector<std::string> expected;
    for (const auto& [name, option] : options.items()) {
        expected.push_back(name + "|" + option["value"].get<std::string>() + "|" +
                           (option["given"].get<bool>() ? "1" : "0"));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(query_rows(register_file,
                         "SELECT name || '|' || value || '|' || given FROM options ORDER BY name"),
              expected);
}

// A register of version 1 takes a cycle of version 2: upgraded in the same
// transaction, its earlier cycle kept and listed.
TEST(ComparedSources, AVersion1RegisterIsUpgradedWhenACycleIsRecorded) {
    const TempDir dir;
    const std::string register_file = dir.file("cycles.db");
    const Args args{"compare", "--record", register_file, kPayroll,
                    kExamples + "/parallel-run/reference.csv"};
    ASSERT_LE(talvo(args).exit_status, 1);
    // Made version 1 again: without what version 2 added.
    execute(register_file,
            "DROP TABLE files; ALTER TABLE sources DROP COLUMN year; ALTER TABLE sources DROP "
            "COLUMN month; ALTER TABLE sources DROP COLUMN payroll_type; ALTER TABLE sources DROP "
            "COLUMN module_hash; ALTER TABLE options DROP COLUMN given; PRAGMA user_version = 1;");
    const ProcessResult listed = talvo({"cycles", register_file});
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    EXPECT_EQ(query_integer(register_file, "PRAGMA user_version"), 1);  // read as it is

    const ProcessResult recorded = talvo(args);
    ASSERT_LE(recorded.exit_status, 1) << recorded.err;
    EXPECT_EQ(query_integer(register_file, "PRAGMA user_version"), 2);
    EXPECT_EQ(query_rows(register_file,
                         "SELECT cycle || '|' || coalesce(year, 'null') FROM sources WHERE side = "
                         "'ours' ORDER BY cycle"),
              (std::vector<std::string>{"1|null", "2|2024"}));
    EXPECT_EQ(query_integer(register_file, "SELECT count(*) FROM options WHERE given IS NULL"),
              query_integer(register_file, "SELECT count(*) FROM options WHERE cycle = 1"));
}

}  // namespace
}  // namespace talvo::testing
