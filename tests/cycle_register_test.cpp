// `talvo compare --record`: the worked example recorded as two cycles, the
// second against a changed reference, and the registers it refuses; the
// register's cycles as `talvo cycles` and `talvo report` show them.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "database_support.h"
#include "run_process.h"
#include "talvo_command.h"

namespace talvo::testing {
namespace {

using test_support::ProcessResult;

using test_support::read_file;
using test_support::talvo;
using test_support::TempDir;
using test_support::write_file;
using Args = std::vector<std::string>;

const std::string kExamples = TALVO_EXAMPLES_DIR;
const std::string kPayroll = kExamples + "/payroll.json";
const std::string kParallel = kExamples + "/parallel-run";
const std::string kReference = kParallel + "/reference.csv";

// The order matters to the callers: the first test cuts out --record and its value by position, at
// index 5 and 6, so an option added before them has to be matched by a change there.
Args compare_args(const std::string& reference, const std::string& register_file) {
    return {"compare",
            "--map",
            kParallel + "/map.csv",
            "--accepted",
            kParallel + "/accepted.csv",
            "--record",
            register_file,
            kPayroll,
            reference};
}

// The reference of the second cycle: P-0002 further apart, so that its
// accepted entry (for a difference of 10000) fails, and one more amount apart.
std::string changed_reference(const TempDir& dir) {
    std::string text = read_file(kReference);
    // ASSERT returns from the lambda alone, which is allowed because the lambda returns nothing.
    // When the text is not found the failure is recorded and the file is still written, without
    // that change.
    const auto replace = [&](const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    // Ours is 120000 here, so the difference grows from the accepted 10000 to 15000. The second
    // change moves V-0102 by 500. Together they are the two variances and the 15500 that the trend
    // tests expect for cycle 2.
    replace("P-0002;E-18;PRESTAMO;110000", "P-0002;E-18;PRESTAMO;105000");
    replace("V-0102;E-30;INTV;95000", "V-0102;E-30;INTV;95500");
    const std::string path = dir.file("reference-april.csv");
    write_file(path, text);
    return path;
}

// Records both cycles into one register and, after each, runs the same comparison again as JSON
// without recording it. The register's tables are then held against that JSON, so the test needs
// no expected figures of its own for tallies and diagnoses.
TEST(CycleRegister, TwoCyclesKeepSourcesTalliesAndEveryVariance) {
    const TempDir dir;
    const std::string register_file = dir.file("cycles.db");
    const std::string april = changed_reference(dir);
    for (const std::string& reference : {kReference, april}) {
        const ProcessResult recorded = talvo(compare_args(reference, register_file));
        EXPECT_EQ(recorded.exit_status, 1) << recorded.err;  // variances are left
        // The same comparison as JSON: what the register must hold.
        Args json_args = compare_args(reference, register_file);
        // Index 5 and 6 are --record and the register's name. They are erased before --json goes
        // in at index 1, which would shift them, and without them this second run adds no cycle.
        json_args.erase(json_args.begin() + 5, json_args.begin() + 7);
        json_args.insert(json_args.begin() + 1, "--json");
        const nlohmann::json expected = nlohmann::json::parse(talvo(json_args).out);
        // The cycle just recorded has the highest number. The checks below are limited to it, so
        // the first cycle's rows do not count in the second round.
        const std::int64_t cycle = query_integer(register_file, "SELECT max(cycle) FROM cycles");
        EXPECT_NE(recorded.err.find("cycle " + std::to_string(cycle) + " recorded in " +
                                    register_file + ": "),
                  std::string::npos)
            << recorded.err;
        const std::string where = " WHERE cycle = " + std::to_string(cycle);
        EXPECT_EQ(query_integer(register_file, "SELECT count(*) FROM variances" + where),
                  static_cast<std::int64_t>(expected["variances"].size()));
        std::vector<std::string> classes;
        for (const auto& [name, tally] : expected["classes"].items()) {
            classes.push_back(
                name + " " + tally["open"]["count"].dump() + " " + tally["open"]["amount"].dump() +
                " " + tally["accepted"]["count"].dump() + " " + tally["accepted"]["amount"].dump());
        }
        std::sort(classes.begin(), classes.end());
        EXPECT_EQ(query_rows(register_file,
                             "SELECT class || ' ' || open_count || ' ' || open_amount || ' ' || "
                             "accepted_count || ' ' || accepted_amount FROM class_tallies" +
                                 where + " ORDER BY class"),
                  classes);
        // Each variance's diagnosis, as the JSON words it ("-": none).
        std::vector<std::string> diagnoses;
        for (const nlohmann::json& v : expected["variances"]) {
            diagnoses.push_back(
                v["diagnosis"].is_null() ? "-" : v["diagnosis"]["text"].get<std::string>());
        }
        // The rows are taken by position, which has to follow the order of the JSON list, as the
        // two are compared entry by entry.
        EXPECT_EQ(query_rows(register_file, "SELECT coalesce(diagnosis, '-') FROM variances" +
                                                where + " ORDER BY position"),
                  diagnoses);
    }
    EXPECT_EQ(query_integer(register_file, "SELECT count(*) FROM cycles"), 2);
    // Ours is the same file both times, the reference is not.
    const auto hashes = [&](const std::string& side) {
        return query_rows(register_file,
                          "SELECT sha256 FROM sources WHERE side = '" + side + "' ORDER BY cycle");
    };
    const std::vector<std::string> ours = hashes("ours");
    const std::vector<std::string> reference = hashes("reference");
    ASSERT_EQ(ours.size(), 2U);
    ASSERT_EQ(reference.size(), 2U);
    EXPECT_EQ(ours[0], ours[1]);
    EXPECT_NE(reference[0], reference[1]);
    EXPECT_EQ(reference[0].size(), 64U);
    // An outside program confirms that the stored value is the SHA-256 of the file's bytes: 64
    // hexadecimal digits, which sha256sum prints before the file name.
    const ProcessResult sum = test_support::run_process("/usr/bin/sha256sum", {kReference});
    EXPECT_EQ(sum.out.substr(0, 64), reference[0]);
    // The side ours sorts before reference. The postings file has an empty period and not NULL,
    // which would turn the whole joined text into NULL.
    EXPECT_EQ(query_rows(register_file,
                         "SELECT kind || '|' || period FROM sources WHERE cycle = 1 ORDER BY side"),
              (std::vector<std::string>{"run file|year 2024, month 03", "postings CSV|"}));
    // P-0002's acceptance held in the first cycle and fails in the second.
    EXPECT_EQ(query_rows(register_file,
                         "SELECT cycle || ':' || accepted || ':' || difference FROM variances "
                         "WHERE loan = 'P-0002' ORDER BY cycle"),
              (std::vector<std::string>{"1:1:10000", "2:0:15000"}));
    EXPECT_EQ(query_rows(register_file,
                         "SELECT value FROM options WHERE cycle = 2 AND "
                         "name = 'accepted'"),
              (std::vector<std::string>{kParallel + "/accepted.csv"}));
}

// A version 2 register gains the diagnoses with its next cycle; the cycle
// before keeps none.
TEST(CycleRegister, AVersion2RegisterIsUpgradedWhenACycleIsRecorded) {
    const TempDir dir;
    const std::string register_file = dir.file("cycles.db");
    ASSERT_EQ(talvo(compare_args(kReference, register_file)).exit_status, 1);
    // Turns the fresh register into the shape of version 2 by removing the column and setting the
    // number back. Both are needed, since the number alone would promise a shape that the table
    // does not have.
    execute(register_file, "ALTER TABLE variances DROP COLUMN diagnosis; PRAGMA user_version = 2;");
    ASSERT_EQ(talvo(compare_args(kReference, register_file)).exit_status, 1);
    EXPECT_EQ(query_integer(register_file, "PRAGMA user_version"), 3);
    // IS NULL gives 1 or 0: cycle 1 lost its diagnoses with the column and the upgrade does not
    // invent them, while cycle 2 has them. DISTINCT folds the loan's rows into one line per cycle
    // as long as they agree.
    EXPECT_EQ(query_rows(register_file,
                         "SELECT DISTINCT cycle || ':' || (diagnosis IS NULL) FROM variances "
                         "WHERE loan = 'P-0001' ORDER BY cycle"),
              (std::vector<std::string>{"1:1", "2:0"}));
}

// Nothing is recorded, the file is left as it was, and the message says so.
TEST(CycleRegister, RefusesWhatIsNotARegisterAndRecordsNothing) {
    const TempDir dir;
    // A real SQLite database of the same program, so that opening it succeeds and only its
    // contents can show that it is no register.
    const std::string payroll = dir.file("pay.db");
    ASSERT_EQ(talvo({"import", kPayroll, payroll}).exit_status, 0);
    const std::string text_file = dir.file("notes.txt");
    write_file(text_file, "not a database\n");
    struct Case {
        std::string register_file;
        std::string message;
    };
    // Two of the cases name files that the same command reads, the reference and the accepted
    // list. Writing a register there would destroy an input, and the message has to speak of
    // --record.
    const std::vector<Case> cases{
        {payroll, "not a cycle register (another SQLite database)"},
        {text_file, "not a cycle register (not an SQLite database)"},
        {kReference, "--record"},
        {kParallel + "/accepted.csv", "--record"},
        {dir.path(), "a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.register_file);
        // A directory cannot be read as a file. Its empty text also switches off the comparison at
        // the end of the loop.
        const std::string before = std::filesystem::is_directory(c.register_file)
                                       ? std::string{}
                                       : read_file(c.register_file);
        const ProcessResult result = talvo(compare_args(kReference, c.register_file));
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("variances open"), std::string::npos) << result.err;
        if (!before.empty()) {
            EXPECT_EQ(read_file(c.register_file), before);
        }
    }
}

TEST(CycleRegister, RowSwallowedByATriggerRecordsNothing) {
    const TempDir dir;
    const std::string register_file = dir.file("cycles.db");
    ASSERT_EQ(talvo(compare_args(kReference, register_file)).exit_status, 1);
    // RAISE(IGNORE) drops the row without an error from SQLite, so the insert seems to succeed.
    // Only position 2 is hit: the command has to notice the missing row itself and take back the
    // cycle and the rows it had already added.
    execute(register_file,
            "CREATE TRIGGER swallow BEFORE INSERT ON variances WHEN "
            "NEW.position = 2 BEGIN SELECT RAISE(IGNORE); END");
    const ProcessResult result = talvo(compare_args(kReference, register_file));
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_NE(result.err.find("the row was not added"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("nothing recorded in " + register_file), std::string::npos)
        << result.err;
    EXPECT_EQ(query_integer(register_file, "SELECT count(*) FROM cycles"), 1);
    EXPECT_EQ(query_integer(register_file, "SELECT count(*) FROM variances WHERE cycle = 2"), 0);
}

// Two signals while a new register is being written: whenever they come,
// nothing is left but what was made whole. A register, if any, holds the
// cycle; no temporary file of the CSV and no journal are left, and the CSV is
// as it was or whole. The signals are sent once the register is seen (or
// not at all when the command ends first).
TEST(CycleRegister, ASecondSignalWhileRecordingLeavesNothingHalfMade) {
    const TempDir dir;
    std::string many = "loan,concept,amount\n";
    // With 200000 rows the comparison and the recording take long enough for the signals to have a
    // chance of arriving in the middle of the work.
    for (int i = 0; i < 200000; ++i) many += "R-" + std::to_string(i) + ",INT,1.5\n";
    const std::string reference = dir.file("reference.csv");
    write_file(reference, many);
    const std::string register_file = dir.file("cycles.db");
    const std::string csv = dir.file("variances.csv");
    write_file(csv, "old output");
    const int child = test_support::start_process(
        TALVO_CLI_PATH, {"compare", "--csv", csv, "--record", register_file, kPayroll, reference},
        "/dev/null", "/dev/null");
    ASSERT_GT(child, 0);
    int status = 0;
    bool ended = false;
    // Leaves on whichever comes first, the register appearing or the command ending. With WNOHANG
    // waitpid returns 0 while the child runs and its process number once it has ended; that call
    // also reaps it, so ended has to be remembered.
    while (!ended && !std::filesystem::exists(register_file)) {
        ended = ::waitpid(child, &status, WNOHANG) == child;
        if (!ended) ::usleep(200);
    }
    // A child already reaped must not be signalled: its number may belong to another process by
    // then.
    if (!ended) {
        ASSERT_NE(test_support::signal_and_wait(child, SIGTERM, 2, 1), -1);
    }
    // A name with .partial- would be the unfinished CSV, one with -journal SQLite's rollback file
    // of a transaction that was cut off.
    for (const std::string& name : test_support::files_in(dir.path())) {
        EXPECT_EQ(name.find(".partial-"), std::string::npos) << name;
        EXPECT_EQ(name.find("-journal"), std::string::npos) << name;
    }
    if (std::filesystem::exists(register_file)) {
        EXPECT_EQ(query_integer(register_file, "SELECT count(*) FROM cycles"), 1);
    }
    const std::string written = read_file(csv);
    if (written != "old output") {
        // Searching with rfind from position 0 can only match at the start, so this asks that the
        // new file begins with its header. The old text must be gone altogether once any of the
        // new is there.
        EXPECT_EQ(written.rfind("loan,employee,concept,ours,reference", 0), 0u);
    }
}

// Three cycles: the example, its reference changed, the example again.
TEST(Cycles, TrendAndFlagsInEveryFormat) {
    const TempDir dir;
    const std::string register_file = dir.file("cycles.db");
    const std::string april = changed_reference(dir);
    // The third cycle uses the first reference again, which undoes the changes and makes its hash
    // that of cycle 1. The first trend page test records the same three.
    for (const std::string& reference : {kReference, april, kReference}) {
        ASSERT_EQ(talvo(compare_args(reference, register_file)).exit_status, 1);
    }
    const ProcessResult table = talvo({"cycles", register_file});
    ASSERT_EQ(table.exit_status, 0) << table.err;
    EXPECT_NE(table.out.find("\ncycle 2: P-0002 PRES accepted in cycle 1, open now\n"
                             "cycle 3: the reference is the file of cycle 1 (the same SHA-256)\n"),
              std::string::npos)
        << table.out;

    const ProcessResult json = talvo({"cycles", "--json", register_file});
    ASSERT_EQ(json.exit_status, 0) << json.err;
    const nlohmann::json cycles = nlohmann::json::parse(json.out);
    ASSERT_EQ(cycles.size(), 3U);
    struct Expected {
        nlohmann::json open_change;
        nlohmann::json open_amount_change;
        std::size_t flags;
    };
    // Cycle 1 has nothing before it, hence null. Cycle 2 opens P-0002 with 15000 and V-0102 with
    // 500, so 2 variances and 15500 more. Cycle 3 takes both back. Its one flag is for the
    // repeated reference file; that P-0002 is accepted again raises none.
    const std::vector<Expected> expected{{nullptr, nullptr, 0}, {2, 15500, 1}, {-2, -15500, 1}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cycles[i]["cycle"], i + 1);
        EXPECT_EQ(cycles[i]["open_change"], expected[i].open_change);
        EXPECT_EQ(cycles[i]["open_amount_change"], expected[i].open_amount_change);
        EXPECT_EQ(cycles[i]["flags"].size(), expected[i].flags);
    }
    EXPECT_EQ(cycles[1]["accepted"].get<int>() + 1, cycles[0]["accepted"].get<int>());

    const ProcessResult csv = talvo({"cycles", "--csv", register_file});
    ASSERT_EQ(csv.exit_status, 0) << csv.err;
    std::istringstream lines{csv.out};
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 4U);
    EXPECT_EQ(rows[0],
              "cycle,recorded_at,ours,reference,period,open,open_amount,accepted,"
              "accepted_amount,open_change,open_amount_change,flags");
    EXPECT_NE(rows[3].find(",-2,-15500,the reference is the file of cycle 1 (the same SHA-256)"),
              std::string::npos)
        << rows[3];

    const std::vector<std::pair<std::string, std::string>> refusals{
        {kPayroll, "not a cycle register"}, {dir.file("none.db"), "no such register"}};
    for (const auto& [file, message] : refusals) {
        const ProcessResult refused = talvo({"cycles", file});
        EXPECT_EQ(refused.exit_status, 2);
        EXPECT_NE(refused.err.find(message), std::string::npos) << refused.err;
    }
}

// A register's tallies as its reader takes them: a count that no sum of
// counts can hold, or a class it does not know, is the register's fault,
// named; never a wrapped count nor a class left out of the totals.
TEST(Cycles, RefusesTalliesItCannotTake) {
    struct Case {
        std::string change;
        std::string message;
    };
    // 9223372036854775807 is the largest signed 64-bit number. Each count fits alone, and only the
    // sum over the two classes passes the range, so the check has to sit in the adding. SQLite
    // accepts all three changes, which leaves it to the reader of the register to refuse them.
    const std::vector<Case> cases{
        {"UPDATE class_tallies SET open_count = 9223372036854775807 WHERE class IN ('differ', "
         "'rounding')",
         "the register's counts add up past a count's range"},
        {"UPDATE class_tallies SET accepted_count = -1 WHERE class = 'differ'",
         "a count of the register is below 0: -1"},
        {"UPDATE class_tallies SET class = 'odd' WHERE class = 'differ'",
         "the register holds a class this program does not know: \"odd\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        const TempDir dir;
        const std::string register_file = dir.file("cycles.db");
        ASSERT_EQ(talvo(compare_args(kReference, register_file)).exit_status, 1);
        execute(register_file, c.change);
        const ProcessResult result = talvo({"cycles", register_file});
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_NE(result.err.find(register_file + ": " + c.message), std::string::npos)
            << result.err;
    }
}

// The three cycles of TrendAndFlagsInEveryFormat on the trend page: each
// cycle's summary and flags as `talvo cycles` gives them, and the charts'
// columns adding up to the same counts.
TEST(TrendPage, EachCyclesSummaryFlagsAndColumns) {
    const TempDir dir;
    const std::string register_file = dir.file("cycles.db");
    const std::string april = changed_reference(dir);
    for (const std::string& reference : {kReference, april, kReference}) {
        ASSERT_EQ(talvo(compare_args(reference, register_file)).exit_status, 1);
    }
    const std::string out = dir.file("trend.html");
    const ProcessResult result = talvo({"report", "--html", out, register_file});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string page = read_file(out);
    // The dash sends the page to standard output. Both runs must give the same bytes, so nothing
    // in the page may depend on the time or on the output's name.
    EXPECT_EQ(talvo({"report", "--html", "-", register_file}).out, page);

    struct Expected {
        std::string summary;  // open, amount, accepted, amount, trend
        std::vector<std::string> flags;
        std::string differ;  // its class row: open, amount, accepted, amount
    };
    // A summary reads open, its amount, accepted, its amount, then the change. From cycle 1 to 2
    // that is 4 + 2 = 6 and 535193 + 15500 = 550693. The accepted 10000 of P-0002 disappears from
    // the class differ and comes back there as 15000 of the open 15500.
    const std::vector<Expected> expected{
        {"4 535193 1 10000 -", {}, "0 0 1 10000"},
        {"6 550693 0 0 +2 / +15500", {"P-0002 PRES accepted in cycle 1, open now"}, "2 15500 0 0"},
        {"4 535193 1 10000 -2 / -15500",
         {"the reference is the file of cycle 1 (the same SHA-256)"},
         "0 0 1 10000"}};
    // Each cycle's part of the page: from its mark to the next one's.
    const auto parts = [&](const std::string& mark, const std::string& last) {
        std::vector<std::string> found;
        // The loop has no step of its own: the body moves at on to the next mark. That search
        // starts one character later, or it would find the same mark again. The last part has no
        // next mark and ends at the closing text passed in as last.
        for (std::size_t at = page.find(mark); at != std::string::npos;) {
            const std::size_t next = page.find(mark, at + 1);
            found.push_back(
                page.substr(at, (next == std::string::npos ? page.find(last, at) : next) - at));
            at = next;
        }
        return found;
    };
    // Five groups, in the order of the expected summary, so that joining them with blanks gives
    // that text. The amount and trend groups take whatever a cell holds up to its next tag, signs
    // and slash included.
    const std::regex summary{
        "<td class=\"n open\">(\\d+)</td><td class=\"n open-amount\">([^<]*)</td><td "
        "class=\"n accepted\">(\\d+)</td><td class=\"n accepted accepted-amount\">([^<]*)</td><td "
        "class=\"n trend\">([^<]*)</td>"};
    // Matches a list item without attributes, so the note that counts further flags is not taken
    // for a flag.
    const std::regex flag{"<li>([^<]*)</li>"};
    std::vector<std::string> summaries;
    std::vector<std::vector<std::string>> flags;
    for (const std::string& part : parts("<tbody data-cycle=\"", "</table>")) {
        // Searching with rfind from 0 tests for a prefix: the cycles have to come in the order 1,
        // 2, 3, with no gap.
        EXPECT_EQ(
            part.rfind("<tbody data-cycle=\"" + std::to_string(summaries.size() + 1) + "\">", 0),
            0U);
        std::smatch m;
        if (!std::regex_search(part, m, summary)) continue;
        summaries.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str() + " " + m[4].str() +
                            " " + m[5].str());
        flags.emplace_back();
        for (std::sregex_iterator f{part.begin(), part.end(), flag}, end; f != end; ++f) {
            flags.back().push_back((*f)[1].str());
        }
    }
    ASSERT_EQ(summaries.size(), expected.size());
    // A column's segments, summed by chart, cycle and state.
    std::map<std::string, std::int64_t> columns;
    const std::regex segment{
        "data-cycle=\"(\\d+)\" data-class=\"[a-z_]+\" data-state=\"([a-z]+)\" "
        "data-value=\"(\\d+)\""};
    for (const std::string& chart : parts("<svg id=\"trend-", "</svg>")) {
        // The id's value starts after 9 characters, the tag's opening up to and including the
        // quote, and runs to the next quote. It gives trend-counts or trend-amounts, the first
        // word of the keys below.
        const std::string id = chart.substr(9, chart.find('"', 9) - 9);
        for (std::sregex_iterator s{chart.begin(), chart.end(), segment}, end; s != end; ++s) {
            // The class is left out of the key, so the segments of the classes add up. The open
            // segments of cycle 2 in trend-counts, for example, must reach 6.
            columns[id + " " + (*s)[1].str() + " " + (*s)[2].str()] += std::stoll((*s)[3].str());
        }
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const std::string cycle = std::to_string(i + 1);
        EXPECT_EQ(summaries[i], expected[i].summary);
        EXPECT_EQ(flags[i], expected[i].flags);
        // Reads the first four numbers back out of the summary, so the table and the charts are
        // held to the same figures; the change after them is left unread.
        std::istringstream figures{expected[i].summary};
        std::int64_t open = 0, open_amount = 0, accepted = 0, accepted_amount = 0;
        figures >> open >> open_amount >> accepted >> accepted_amount;
        // A key without segments is made here with 0, which is right for the accepted columns of
        // cycle 2, where nothing is accepted.
        EXPECT_EQ(columns["trend-counts " + cycle + " open"], open);
        EXPECT_EQ(columns["trend-counts " + cycle + " accepted"], accepted);
        EXPECT_EQ(columns["trend-amounts " + cycle + " open"], open_amount);
        EXPECT_EQ(columns["trend-amounts " + cycle + " accepted"], accepted_amount);
        const std::regex differ{"<tr data-cycle=\"" + cycle +
                                "\" data-class=\"differ\"><td>differ</td><td class=\"n\">(\\d+)"
                                "</td><td class=\"n\">([^<]*)</td><td class=\"n accepted\">(\\d+)"
                                "</td><td class=\"n accepted\">([^<]*)</td>"};
        std::smatch m;
        ASSERT_TRUE(std::regex_search(page, m, differ));
        EXPECT_EQ(m[1].str() + " " + m[2].str() + " " + m[3].str() + " " + m[4].str(),
                  expected[i].differ);
    }
    // The review page's policy, and nothing on the page that it would stop.
    EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                        "'none'; style-src 'sha256-"),
              std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    // The policy allows a style block by its hash. That does not cover style attributes, which a
    // browser would ignore under it.
    EXPECT_EQ(page.find(" style=\""), std::string::npos);
}

// However many acceptances fail at once, the page shows a bounded number
// of them and counts the rest.
TEST(TrendPage, ShowsAtMostAHundredFlagsACycle) {
    const TempDir dir;
    const std::string register_file = dir.file("cycles.db");
    // Two recorded cycles are the frame for the rows added next: each of 150 made-up loans gets
    // one row per cycle, accepted in cycle 1 and open in cycle 2. Their positions start at 1001 to
    // keep clear of the recorded ones.
    for (const std::string& reference : {kReference, changed_reference(dir)}) {
        ASSERT_EQ(talvo(compare_args(reference, register_file)).exit_status, 1);
    }
    // 150 more loans accepted in cycle 1 and open in cycle 2, with P-0002's: 151 flags.
    execute(register_file,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) "
            "INSERT INTO variances SELECT c.cycle, 1000 + i, 'Q-' || i, 'E-1', 'E-1', 'INT', "
            "'1', '2', '-1', 'rounding', c.cycle = 1, '', NULL FROM n, cycles c");
    const ProcessResult result = talvo({"report", "--html", "-", register_file});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::size_t second = result.out.find("<tbody data-cycle=\"2\">");
    ASSERT_NE(second, std::string::npos);
    const std::string flags =
        result.out.substr(second, result.out.find("</tbody>", second) - second);
    std::size_t shown = 0;
    for (std::size_t at = flags.find("<li>"); at != std::string::npos;
         at = flags.find("<li>", at + 1)) {
        ++shown;
    }
    EXPECT_EQ(shown, 100U);
    EXPECT_NE(
        flags.find("<li class=\"note\">51 more; <code>talvo cycles</code> lists them all</li>"),
        std::string::npos)
        << flags;
    EXPECT_NE(talvo({"cycles", register_file})
                  .out.find("cycle 2: Q-150 INT accepted in cycle 1, open now"),
              std::string::npos);
}

// A register's page takes nothing of a run's and writes nothing when it is
// refused; a register of another version is named as such.
TEST(TrendPage, RefusalsWriteNoPage) {
    const TempDir dir;
    const std::string register_file = dir.file("cycles.db");
    ASSERT_EQ(talvo(compare_args(kReference, register_file)).exit_status, 1);
    const std::string later = dir.file("later.db");
    // The changed version number goes on a copy, because the other cases need a register that is
    // recognised and opens.
    std::filesystem::copy_file(register_file, later);
    execute(later, "PRAGMA user_version = 7");
    const std::string out = dir.file("trend.html");
    struct Case {
        Args args;
        std::string message;
    };
    // The first four refuse an option that has no meaning for a register, and the last a version
    // above the one this program reads. Versions 1 and 2 are upgraded instead, as the message
    // says.
    const std::vector<Case> cases{
        {{register_file, "--compare", kReference},
         register_file + " is a cycle register: its page is the trend of its cycles and takes no "
                         "--compare"},
        {{register_file, "--run", "1"},
         register_file + " is a cycle register: --run picks a saved run of a payroll database"},
        {{register_file, "--module", dir.file("libtalvo.so")},
         register_file + " is a cycle register: nothing is settled for its page, so it takes no "
                         "--module"},
        {{register_file, "--strict"},
         register_file + " is a cycle register: nothing is settled or compared for its page, so "
                         "it has no warning for --strict to refuse"},
        {{later},
         later +
             ": register version 7; this program reads version 3 (and upgrades versions 1 and 2)"},
    };
    for (const Case& c : cases) {
        Args args{"report", "--html", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.message);
        const ProcessResult result = talvo(args);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Checked in each round, since the cases name the same output and a page left by one could
        // not be told from that of the next.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

}  // namespace
}  // namespace talvo::testing
