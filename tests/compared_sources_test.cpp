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

// Constants in one file are initialised in the order they are defined, so this one must stay above
// the paths built from it.
const std::string kExamples = TALVO_EXAMPLES_DIR;
const std::string kPayroll = kExamples + "/payroll.json";
const std::string kMap = kExamples + "/parallel-run/map.csv";
// Known files, known digests: the hashing itself is checked, not only its agreement.
const std::string kPayrollSha256 =
    "a912392a8b729a5d0566bb68920c94d5fa4a442fa9d03a5f3164210282b9ee97";
// Any edit to one of the two example files, even to its line endings, changes its digest and needs
// a new constant here.
const std::string kMapSha256 = "a385b56e03423a98d8fb1cd12d1a5dbff802faedce552917be1f5068d0d55b80";

// The tool prints 64 hexadecimal digits and then the file's name; only the digits are kept. If it
// prints nothing the result is empty, and the comparison that uses it fails instead of throwing.
std::string sha256sum(const std::string& path) {
    return test_support::run_process("/usr/bin/sha256sum", {path}).out.substr(0, 64);
}

// The library is looked for beside the command's own executable; the digest expected of a run
// file's module is taken from there.
std::string module_file() {
    return (std::filesystem::path{TALVO_CLI_PATH}.parent_path() / "libtalvo.so").string();
}

// A value that is neither null nor a string makes get throw, which is why the numeric run_id is
// handled apart in facts_of.
std::string text_of(const Json& value) {
    return value.is_null() ? "null" : value.get<std::string>();
}

// A side's facts as the JSON gives them, "|" apart, in a fixed order.
std::string facts_of(const Json& side) {
    // dump writes the number without quotes, so run 1 reads "1", as in the expected facts and in
    // the register's text.
    std::string facts =
        text_of(side["kind"]) + "|" + (side["run_id"].is_null() ? "null" : side["run_id"].dump());
    // The order of these keys is a contract with the literals in the tests, with recorded_facts
    // and with without_period, which cuts by position. Each key must be there even when it does
    // not apply, as null: operator[] on a const object does not add a missing one.
    for (const char* key : {"period", "year", "month", "payroll_type", "module_hash", "sha256"}) {
        facts += "|" + text_of(side[key]);
    }
    return facts;
}

// The same facts as the register keeps them (its period is as the report
// describes it, so it is left out here).
std::string recorded_facts(const std::string& register_file, const std::string& side) {
    // In SQL, joining NULL to a text gives NULL, so without coalesce one missing fact would wipe
    // out the whole row. The word put in its place is the one text_of uses, so that both forms
    // compare equal.
    const std::vector<std::string> rows = query_rows(
        register_file,
        "SELECT kind || '|' || coalesce(run_id, 'null') || '|' || coalesce(year, 'null') || '|' "
        "|| coalesce(month, 'null') || '|' || coalesce(payroll_type, 'null') || '|' || "
        "coalesce(module_hash, 'null') || '|' || coalesce(sha256, 'null') FROM sources WHERE "
        "side = '" +
            side + "'");
    // Holds only for a register with a single cycle, where a side has one row. Any other count
    // comes back as a text that matches no facts and shows the count in the failure.
    return rows.size() == 1 ? rows[0] : "rows: " + std::to_string(rows.size());
}

// The JSON's facts less the period, as recorded_facts gives them.
std::string without_period(const std::string& facts) {
    // The period is the third fact, between the second and third "|": "database|1|default|2024|03"
    // becomes "database|1|2024|03". The third "|" is kept as the separator.
    const std::size_t second = facts.find('|', facts.find('|') + 1);
    return facts.substr(0, second) + facts.substr(facts.find('|', second + 1));
}

// Makes one file of each kind from the same payroll, works out the facts expected of each, then
// runs every pair through compare three times: as JSON, as text and recorded in a register. The
// JSON is checked against the expected facts, and the text against the JSON.
TEST(ComparedSources, EachKindOfSideInTheHeaderTheJsonAndTheRegister) {
    const TempDir dir;
    const std::string database = dir.file("pay.db");
    ASSERT_EQ(talvo({"import", kPayroll, database}).exit_status, 0);
    ASSERT_EQ(talvo({"run", "--save", database}).exit_status, 0);
    // A saved run keeps the module's hash in its own row, so a database side is expected to give
    // that stored value, not a digest of the library as it is now.
    const std::string fnv = query_rows(database, "SELECT module_hash FROM runs")[0];
    const std::string document = dir.file("results.json");
    write_file(document, talvo({"run", "--json", kPayroll}).out);
    const std::string csv = dir.file("results.csv");
    write_file(csv, talvo({"results", "--csv", database}).out);
    // A run file has no stored run, so its side is expected to name the module by the SHA-256 of
    // the library file.
    const std::string module = "sha256 " + sha256sum(module_file());

    const std::string run_file_facts =
        "run file|null|null|2024|03|null|" + module + "|" + kPayrollSha256;
    // The database's digest is taken only after the last command that works on it before the
    // comparisons. A command that changed the file after this point would make the expected digest
    // stale.
    const std::string database_facts =
        "database|1|default|2024|03|default|fnv1a-64 " + fnv + "|" + sha256sum(database);
    // A result document and a CSV are expected to give nothing but their kind and digest: the six
    // facts between are null.
    const std::string document_facts =
        "result document|null|null|null|null|null|null|" + sha256sum(document);
    const std::string csv_facts = "postings CSV|null|null|null|null|null|null|" + sha256sum(csv);
    struct Case {
        std::string ours;
        std::string reference;
        std::string stdin_path;  // what the side given as "-" reads
        std::string ours_facts;
        std::string reference_facts;
    };
    // The database and the document are tried in both places, so a fact tied to the side instead
    // of to the file would show.
    const std::vector<Case> cases{
        {kPayroll, csv, "", run_file_facts, csv_facts},
        {database, document, "", database_facts, document_facts},
        {document, database, "", document_facts, database_facts},
        // Hashed as it is read: standard input has a SHA-256 too.
        {kPayroll, "-", csv, run_file_facts,
         "postings CSV|null|null|null|null|null|null|" + sha256sum(csv)},
        // A run file cannot be read again from a pipe: no SHA-256, and said so.
        {"-", csv, kPayroll, "run file|null|null|2024|03|null|" + module + "|null", csv_facts},
    };
    // Numbers the registers, so that each case records into a new one and recorded_facts finds one
    // row a side.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ours + " against " + c.reference);
        // The input is passed as a path to each of the three commands below, so each reads it from
        // its beginning; a case without "-" gets an empty input.
        const std::string stdin_path = c.stdin_path.empty() ? "/dev/null" : c.stdin_path;
        const ProcessResult json = talvo({"compare", "--json", c.ours, c.reference}, stdin_path);
        // Both 0 and 1 pass, since what counts here is the record of the sources and not the
        // outcome of the comparison. The check must stop the test, as there may be no JSON to
        // parse otherwise.
        ASSERT_LE(json.exit_status, 1) << json.err;
        const Json sources = Json::parse(json.out)["sources"];
        EXPECT_EQ(facts_of(sources["ours"]), c.ours_facts);
        EXPECT_EQ(facts_of(sources["reference"]), c.reference_facts);
        // rfind from position 0 can match only at the start, so this asks for the prefix "talvo ".
        EXPECT_EQ(sources["program"].get<std::string>().rfind("talvo ", 0), 0U);

        // The header: each side's line, then its facts' lines.
        const ProcessResult text = talvo({"compare", c.ours, c.reference}, stdin_path);
        // The digest stands on a line of its own, indented by the 11 columns that a label such as
        // "Reference  " takes up.
        const auto shown = [](const Json& digest) {
            return "\n           sha256 " +
                   (digest.is_null() ? std::string{"none (not a file: a pipe or standard input)"}
                                     : digest.get<std::string>());
        };
        const std::string ours_digest = shown(sources["ours"]["sha256"]);
        const std::size_t reference_line = text.out.find("\nReference  ");
        // A digest that is not found gives npos, the greatest value, so this fails for a missing
        // line as well as for one under the wrong side.
        EXPECT_LT(text.out.find(ours_digest), reference_line) << text.out;
        // Searched from the Reference line onwards, so that a line of our side cannot stand in for
        // it. Were that line missing, the search would start at npos, find nothing and fail below.
        const std::size_t reference_digest =
            text.out.find(shown(sources["reference"]["sha256"]), reference_line);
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

// One set of options goes to the JSON, the text and the register. The JSON is checked against
// fixed values, and its options then serve as the expected rows of the register.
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
    // The whole array is compared, so the map must be the only entry: the two compared files do
    // not belong in it. The path is put into the JSON text as it stands and so must need no
    // escaping.
    EXPECT_EQ(document["sources"]["files"],
              Json::parse(R"([{"option": "map", "path": ")" + kMap + R"(", "sha256": ")" +
                          kMapSha256 + R"("}])"));
    const Json& options = document["options"];
    // Given as 0.50 but expected as 0.5: the value is recorded as a number in its short form, not
    // as it was typed.
    EXPECT_EQ(options["tolerance"], Json::parse(R"({"value": "0.5", "given": true})"));
    EXPECT_EQ(options["rounding"], Json::parse(R"({"value": "1", "given": false})"));
    // An option that takes no value is recorded as yes when it is given.
    EXPECT_EQ(options["strict"], Json::parse(R"({"value": "yes", "given": true})"));
    EXPECT_EQ(options["accepted"], Json::parse(R"({"value": "none", "given": false})"));

    Args text_args{"compare"};
    text_args.insert(text_args.end(), args.begin(), args.end());
    const std::string text = talvo(text_args).out;
    EXPECT_NE(text.find("\nMap        " + kMap + "\n           sha256 " + kMapSha256 + "\n"),
              std::string::npos)
        << text;
    // The line break straight after "strict yes" matters: it proves that no option left at its
    // default is listed among the given ones.
    EXPECT_NE(text.find("\nOptions    tolerance 0.5; map " + kMap + "; strict yes\nDefaults   "),
              std::string::npos)
        << text;

    Args record_args{"compare", "--record", register_file};
    record_args.insert(record_args.end(), args.begin(), args.end());
    ASSERT_LE(talvo(record_args).exit_status, 1);
    EXPECT_EQ(query_rows(register_file, "SELECT name || '|' || sha256 FROM files"),
              (std::vector<std::string>{"map|" + kMapSha256}));
    std::vector<std::string> expected;
    // The JSON's true and false become 1 and 0, as the register's column holds them.
    for (const auto& [name, option] : options.items()) {
        expected.push_back(name + "|" + option["value"].get<std::string>() + "|" +
                           (option["given"].get<bool>() ? "1" : "0"));
    }
    // Whole rows are sorted here but only names in the query. The two orders agree as long as no
    // option's name is the beginning of another's, because "|" sorts after the letters.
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
    // Creates the register with cycle 1, in the newest layout; the statements below then take it
    // back.
    ASSERT_LE(talvo(args).exit_status, 1);
    // Made version 1 again: without what versions 2 and 3 added (the index
    // of the flags' look-up too, which a new register has).
    execute(register_file,
            "DROP INDEX variances_by_key; DROP TABLE files; ALTER TABLE sources DROP COLUMN year; "
            "ALTER TABLE sources DROP "
            "COLUMN month; ALTER TABLE sources DROP COLUMN payroll_type; ALTER TABLE sources DROP "
            "COLUMN module_hash; ALTER TABLE options DROP COLUMN given; ALTER TABLE variances DROP "
            "COLUMN diagnosis; PRAGMA user_version = 1;");
    const ProcessResult listed = talvo({"cycles", register_file});
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    EXPECT_EQ(query_integer(register_file, "PRAGMA user_version"), 1);  // read as it is

    // The same command again, so the second cycle differs from the first only in the layout it
    // met.
    const ProcessResult recorded = talvo(args);
    ASSERT_LE(recorded.exit_status, 1) << recorded.err;
    EXPECT_EQ(query_integer(register_file, "PRAGMA user_version"), 3);
    // The year of cycle 1 went with the dropped column and is not made up again: it stays null,
    // while cycle 2 has the payroll's 2024.
    EXPECT_EQ(query_rows(register_file,
                         "SELECT cycle || '|' || coalesce(year, 'null') FROM sources WHERE side = "
                         "'ours' ORDER BY cycle"),
              (std::vector<std::string>{"1|null", "2|2024"}));
    // As many options without a given mark as cycle 1 has options: for those, the upgrade cannot
    // know whether they were given.
    EXPECT_EQ(query_integer(register_file, "SELECT count(*) FROM options WHERE given IS NULL"),
              query_integer(register_file, "SELECT count(*) FROM options WHERE cycle = 1"));
    // The rows come in the order of the index's columns, which is part of what is checked, since a
    // look-up uses an index from its first column on.
    EXPECT_EQ(query_rows(register_file, "SELECT name FROM pragma_index_info('variances_by_key')"),
              (std::vector<std::string>{"cycle", "loan", "concept"}));
}

// --period picks each database side's latest run of that period; a side
// whose latest run was taken as it is, of another period than the other
// side, is warned of (and refused under --strict).
TEST(ComparedSources, ThePeriodChoosesTheRunAndAnotherPeriodIsWarnedOf) {
    const TempDir dir;
    // pay.db: run 1 of period default (2024-03), run 2 of period april (2024-04).
    const std::string pay = dir.file("pay.db");
    ASSERT_EQ(talvo({"import", kPayroll, pay}).exit_status, 0);
    ASSERT_EQ(talvo({"run", "--save", pay}).exit_status, 0);
    // The imported payroll brings only the period default, so april is added by hand before a run
    // can be saved for it.
    execute(pay, "INSERT INTO periods (code, glo_ano, glo_mes) VALUES ('april', '2024', '04')");
    ASSERT_EQ(talvo({"run", "--save", "--period", "april", pay}).exit_status, 0);
    const std::string reference = dir.file("ref.db");  // run 1 of period default
    ASSERT_EQ(talvo({"import", kPayroll, reference}).exit_status, 0);
    ASSERT_EQ(talvo({"run", "--save", reference}).exit_status, 0);
    // Imported but never run, for the message about a database without any saved run.
    const std::string unsaved = dir.file("unsaved.db");
    ASSERT_EQ(talvo({"import", kPayroll, unsaved}).exit_status, 0);
    const std::string april_warning =
        "warning: " + pay +
        ": the latest run (run 2) is of period april (year 2024, month 04), but the reference, " +
        reference +
        ", run 1 (database), is of period default (year 2024, month 03); --period or "
        "--run chooses the run to compare";
    struct Case {
        Args args;
        int exit_status;
        std::string err;        // in standard error; empty: nothing there
        std::int64_t ours_run;  // 0: no JSON (exit 2)
    };
    // A warning needs a side whose run was left to be the latest. With --reference-run 1 the
    // periods differ too, yet nothing is said, because both runs were chosen; with --run 2 only
    // the reference was left open, so the warning names the reference.
    const std::vector<Case> cases{
        {{pay, reference}, 0, april_warning, 2},
        {{"--period", "default", pay, reference}, 0, "", 1},
        {{"--period", "april", "--reference-run", "1", pay, reference}, 0, "", 2},
        {{"--run", "2", pay, reference},
         0,
         "warning: " + reference +
             ": the latest run (run 1) is of period default (year 2024, "
             "month 03), but ours, " +
             pay + ", run 2 (database), is of period april",
         2},
        {{"--strict", pay, reference}, 2, "--strict: 1 warning; nothing written", 0},
        {{"--period", "may", pay, reference},
         2,
         "ref.db: no saved run of period \"may\"; its runs are of period \"default\"\n",
         0},
        {{"--period", "may", reference, pay},
         2,
         "pay.db: no saved run of period \"may\"; its runs are of period \"april\", \"default\"\n",
         0},
        {{"--period", "april", kPayroll, reference},
         2,
         "no saved run of period \"april\"; its runs are of period \"default\"\n",
         0},
        {{"--period", "default", unsaved, reference},
         2,
         "no saved run of period \"default\"; it has no saved run\n",
         0},
        {{"--period", "april", kPayroll, kExamples + "/parallel-run/reference.csv"},
         2,
         "--period \"april\" chooses no run: neither side is a database",
         0},
        {{kPayroll, pay}, 0, "warning: " + pay + ": the latest run (run 2) is of period april", 0},
    };
    for (const Case& c : cases) {
        Args args{"compare", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProcessResult result = talvo(args);
        // Only a refusal is told apart from the rest, so a 0 in a case stands for 0 or 1.
        EXPECT_EQ(result.exit_status == 2, c.exit_status == 2) << result.err;
        if (c.err.empty()) {
            // An empty text is strict: nothing at all may be written to standard error. Otherwise
            // the text need only occur somewhere in it.
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        }
        // The last case has 0 here although it is not refused: its own side is a run file, which
        // has no run id to check.
        if (c.ours_run > 0 && result.exit_status != 2) {
            EXPECT_EQ(Json::parse(result.out)["sources"]["ours"]["run_id"], c.ours_run);
        }
    }
    // report --compare takes it alike.
    const std::string page = dir.file("page.html");
    // In a report the database given last is ours and the one after --compare the reference, which
    // has no run of period may.
    EXPECT_EQ(talvo({"report", "--html", page, "--compare", reference, "--period", "may", pay})
                  .exit_status,
              2);
    // Must come before the next command, which is meant to succeed with the same path.
    EXPECT_FALSE(std::filesystem::exists(page));
    const ProcessResult chosen =
        talvo({"report", "--html", page, "--compare", reference, "--period", "default", pay});
    EXPECT_EQ(chosen.exit_status, 0) << chosen.err;
    EXPECT_EQ(chosen.err.find("warning"), std::string::npos) << chosen.err;
    // Without --period the latest run is april's again, and the warning must be word for word the
    // one compare gives.
    const ProcessResult warned = talvo({"report", "--html", page, "--compare", reference, pay});
    EXPECT_NE(warned.err.find(april_warning), std::string::npos) << warned.err;
}

}  // namespace
}  // namespace talvo::testing
