// `talvo report --html` end to end: the page written whole or not at all,
// and its mistakes refused with one message.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "key_orders.h"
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

TEST(ReportCommand, WritesOnePageThatReplacesTheOldOne) {
    const TempDir dir;
    const std::string out = dir.file("page.html");
    write_file(out, "old page");
    const ProcessResult result = talvo({"report", "--html", out, kPayroll});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    const std::string page = read_file(out);
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("<td class=\"n ours\">271085</td>"), std::string::npos);  // PRES
    EXPECT_NE(page.find("</html>\n"), std::string::npos);
    // Nothing but the page is left in its folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator{dir.path()},
                            std::filesystem::directory_iterator{}),
              1);
}

// A run file's page is made as the file is read; loans read before what they
// name are settled again for it.
TEST(ReportCommand, ARunFilesPageIsTheSameWhateverTheOrderOfItsKeys) {
    const TempDir dir;
    const std::string run = dir.file("run.json");
    const std::string out = dir.file("page.html");
    std::vector<std::string> pages;
    for (const std::string& document : talvo::test_support::run_in_key_orders()) {
        SCOPED_TRACE(document);
        write_file(run, document);
        const ProcessResult result = talvo({"report", "--html", out, run});
        ASSERT_EQ(result.exit_status, 0) << result.err;
        std::string page = read_file(out);
        const std::size_t now = page.find(" (now)");
        ASSERT_NE(now, std::string::npos);
        page.erase(now - 20, 20);  // the time it was settled
        pages.push_back(std::move(page));
    }
    EXPECT_NE(pages[0].find(">P-2<"), std::string::npos);
    EXPECT_EQ(pages[1], pages[0]);
    EXPECT_EQ(pages[2], pages[0]);
}

// The page of the worked parallel run, against `talvo compare` on the same
// inputs; the browser check (scripts/check-report-page) compares every figure.
TEST(ReportCommand, AParallelRunPageShowsTheComparison) {
    const TempDir dir;
    const std::string out = dir.file("page.html");
    const ProcessResult result =
        talvo({"report", "--html", out, "--compare", kParallel + "reference.csv", "--map",
               kParallel + "map.csv", "--accepted", kParallel + "accepted.csv", kPayroll});
    ASSERT_EQ(result.exit_status, 0) << result.err;  // variances are no failure of the page
    const std::string page = read_file(out);
    for (const char* part :
         {"<td class=\"n ours\">271085</td><td class=\"n reference\">261085</td><td "
          "class=\"n difference\">10000</td>",
          "<tr data-class=\"differ\"><th scope=\"row\">differ</th><td class=\"n\">0</td><td "
          "class=\"n\">0</td><td class=\"n accepted\">1</td><td class=\"n accepted\">10000</td>",
          "<tbody class=\"accepted-variance\"><tr><th scope=\"row\">P-0002</th>",
          "<td class=\"class-differ accepted-variance\">differ, accepted</td>",
          "yes</span>: Instalment raised to 120000", "Explanation (", "trace   INICIA TALVO P-0002",
          "P-0004 PRES: Old system posted",
          // The run file's loans, those that post nothing too; a postings CSV does not tell.
          "<tr data-fact=\"loans\"><th scope=\"row\">Loans</th><td>12</td><td "
          "class=\"absent\">–</td></tr>",
          "Loans that post nothing: <strong>2</strong>"}) {
        EXPECT_NE(page.find(part), std::string::npos) << part;
    }
}

// The example payroll settled into pay.db (run 1) and into the result
// document run.json.
struct SavedSources {
    std::string db;
    std::string document;
};

SavedSources saved_sources(const TempDir& dir) {
    SavedSources saved{dir.file("pay.db"), dir.file("run.json")};
    EXPECT_EQ(talvo({"import", kPayroll, saved.db}).exit_status, 0);
    EXPECT_EQ(talvo({"run", "--save", saved.db}).exit_status, 0);
    EXPECT_EQ(talvo::test_support::run_process(TALVO_CLI_PATH, {"run", "--json", kPayroll},
                                               "/dev/null", saved.document)
                  .exit_status,
              0);
    return saved;
}

// A saved run and a result document of the same run show the run file's
// totals, with what each source tells of its loans.
TEST(ReportCommand, ASavedRunAndAResultDocumentShowTheRunsTotals) {
    const TempDir dir;
    const SavedSources saved = saved_sources(dir);
    const std::string& db = saved.db;
    const std::string& document = saved.document;
    // The saved run's module hash, as `talvo runs` lists it.
    std::istringstream runs{talvo({"runs", db}).out};
    std::string header, run_id, settled_at, period, payroll_type, module_hash;
    std::getline(runs, header);
    runs >> run_id >> settled_at >> period >> payroll_type >> module_hash;
    ASSERT_EQ(module_hash.size(), 16u) << module_hash;
    // A copy saved again with a label, which its page names, escaped.
    const std::string labelled = dir.file("labelled.db");
    std::filesystem::copy_file(db, labelled);
    ASSERT_EQ(talvo({"run", "--save", "--label", "March <final> & signed", labelled}).exit_status,
              0);
    const struct {
        std::string source;
        std::vector<std::string> shown;
        bool has_label = false;
    } cases[] = {
        {labelled,
         {"labelled.db, run 2 (database)",
          "<tr data-fact=\"label\"><th scope=\"row\">Label</th><td>March &lt;final&gt; &amp; "
          "signed</td></tr>"},
         true},
        {db,
         {"pay.db, run 1 (database)",
          "<tr data-fact=\"module-hash\"><th scope=\"row\">Module</th><td>" + module_hash + "</td>",
          "<tr data-fact=\"loans\"><th scope=\"row\">Loans</th><td>12</td>",
          "Loans that post nothing: <strong>2</strong>", "default: 01.03.2024 to 31.03.2024",
          "<td>instalment</td>"}},
        {document,
         {"run.json (result document)",
          "<tr data-fact=\"loans\"><th scope=\"row\">Loans</th><td class=\"absent\">–</td>",
          "Loans that post nothing: not known"}},
    };
    for (const auto& c : cases) {
        const std::string out = dir.file("page.html");
        const ProcessResult result = talvo({"report", "--html", out, c.source});
        ASSERT_EQ(result.exit_status, 0) << result.err;
        const std::string page = read_file(out);
        EXPECT_NE(page.find("<td class=\"n ours\">271085</td>"), std::string::npos) << c.source;
        EXPECT_NE(page.find("<td class=\"n ours\">12.5</td>"), std::string::npos) << c.source;
        for (const std::string& part : c.shown) {
            EXPECT_NE(page.find(part), std::string::npos) << c.source << ": " << part;
        }
        EXPECT_EQ(page.find("data-fact=\"label\"") != std::string::npos, c.has_label) << c.source;
    }
    // Compared with its own results it needs no module: nothing to explain.
    const std::string csv = dir.file("results.csv");
    ASSERT_EQ(
        talvo::test_support::run_process(TALVO_CLI_PATH, {"results", "--csv", db}, "/dev/null", csv)
            .exit_status,
        0);
    const ProcessResult result = talvo({"report", "--html", dir.file("same.html"), "--module",
                                        dir.file("none.so"), "--compare", csv, db});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_NE(read_file(dir.file("same.html")).find("<p>None: every posting matched.</p>"),
              std::string::npos);
}

// A run file's page warns of the inputs never asked for as `talvo run` does,
// and --strict refuses them, leaving no page.
TEST(ReportCommand, ARunFilesPageWarnsAsRunDoesAndStrictRefusesIt) {
    const TempDir dir;
    std::string misspelt = read_file(kPayroll);
    misspelt.insert(misspelt.find("\"settings\"") + std::string{"\"settings\": {"}.size(),
                    "\"MSP:TpCalcIn\": \"D\", ");
    const std::string run = dir.file("misspelt.json");
    write_file(run, misspelt);
    const ProcessResult settled = talvo({"run", run});
    ASSERT_EQ(settled.exit_status, 0) << settled.err;
    ASSERT_NE(settled.err.find("talvo: warning: setting \"MSP:TpCalcIn\""), std::string::npos)
        << settled.err;
    const std::string page = dir.file("page.html");
    const struct {
        Args args;
        int status;
        std::string err;
        bool page;
    } cases[] = {
        {{"report", "--html", page, run}, 0, settled.err, true},
        {{"report", "--html", page, "--strict", run},
         2,
         "talvo: setting \"MSP:TpCalcIn\" was never asked for (did you mean \"MSP:TpCalcInt\"?)\n"
         "talvo: --strict: 1 warning; nothing written\n",
         false},
        {{"report", "--html", page, "--strict", kPayroll}, 0, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::filesystem::remove(page);
        const ProcessResult result = talvo(c.args);
        EXPECT_EQ(result.exit_status, c.status);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(std::filesystem::exists(page), c.page);
    }
}

// The page of a saved run or of a result document settles nothing and warns
// of nothing: --module and --strict there would do nothing, so they are
// refused (as a register's page refuses them), and no page is written.
TEST(ReportCommand, OptionsThePageWouldTakeForNothingAreRefused) {
    const TempDir dir;
    const SavedSources saved = saved_sources(dir);
    const std::string& db = saved.db;
    const std::string& document = saved.document;
    const std::string module = dir.file("none.so");
    const std::string page = dir.file("page.html");
    const std::string no_warning = ", so it has no warning for --strict to refuse";
    const struct {
        Args args;
        std::string error;
    } cases[] = {
        {{"--module", module, db},
         db + " is a payroll database: nothing is settled for its saved run's page, so it takes "
              "no --module"},
        {{"--strict", db},
         db + " is a payroll database: nothing is settled or compared for its saved run's page" +
             no_warning},
        {{"--module", module, document},
         document + " is a result document: nothing is settled for its page, so it takes no "
                    "--module"},
        {{"--strict", document},
         document + " is a result document: nothing is settled or compared for its page" +
             no_warning},
        // Compared, a result document has no inputs to diagnose a variance with.
        {{"--module", module, "--compare", db, document},
         document + " is a result document: nothing is settled for it, so it takes no --module"},
    };
    for (const auto& c : cases) {
        Args args{"report", "--html", page};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProcessResult result = talvo(args);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "talvo: " + c.error + "\n");
        EXPECT_FALSE(std::filesystem::exists(page));
    }
}

TEST(ReportCommand, MistakesExitWith2OrFailuresWith1AndLeaveNoPage) {
    const TempDir dir;
    const std::string page = dir.file("page.html");
    const std::string bad = dir.file("bad.json");
    write_file(bad, "{\"loans\": [}");
    const std::string copy = dir.file("run.json");
    write_file(copy, read_file(kPayroll));
    const struct {
        Args args;
        int status;
        std::string mention;
    } cases[] = {
        {{"report", kPayroll}, 2, "--html"},
        {{"report", "--html", page}, 2, "SOURCE"},
        {{"report", "--html", "", kPayroll}, 2, "--html"},
        {{"report", "--html", page, dir.file("missing.json")}, 2, "missing.json"},
        {{"report", "--html", page, bad}, 2, "bad.json"},
        {{"report", "--html", page, "--threads", "1", kPayroll}, 2, "--threads"},  // no such option
        {{"report", "--html", page, "--module", dir.file("none.so"), kPayroll}, 1, "none.so"},
        {{"report", "--html", dir.file("no/such/folder/page.html"), kPayroll}, 1, "cannot write"},
        {{"report", "--html", page, "--map", kParallel + "map.csv", kPayroll}, 2, "--compare"},
        {{"report", "--html", page, "--run", "2", kPayroll}, 2, "not a database"},
        {{"report", "--html", page, "--compare", dir.file("none.csv"), kPayroll}, 2, "none.csv"},
        // The page never overwrites its input, whatever the path says.
        {{"report", "--html", dir.path() + "/./run.json", copy}, 2, "input"},
    };
    for (const auto& c : cases) {
        const ProcessResult result = talvo(c.args);
        EXPECT_EQ(result.exit_status, c.status) << c.args.back() << ": " << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.mention), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(page)) << c.args.back();
    }
    EXPECT_EQ(read_file(copy), read_file(kPayroll));
    // Only the files made above: no partial page anywhere.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator{dir.path()},
                            std::filesystem::directory_iterator{}),
              2);
}

// A page is renamed over a regular file only: a link is followed and kept, and
// a device is written in place, never replaced by a file.
TEST(ReportCommand, ALinkStaysALinkAndADeviceStaysADevice) {
    const TempDir dir;
    const std::string target = dir.file("pages/page.html");
    std::filesystem::create_directory(dir.file("pages"));
    write_file(target, "old page");
    const std::string link = dir.file("latest.html");
    std::filesystem::create_symlink(target, link);
    ProcessResult result = talvo({"report", "--html", link, kPayroll});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(target).rfind("<!DOCTYPE html>", 0), 0u);

    // The full device, made here so that nothing outside the test is at stake.
    const std::string device = dir.file("full");
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
        GTEST_SKIP() << "no device can be made here (needs root)";
    }
    result = talvo({"report", "--html", device, kPayroll});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find("cannot write"), std::string::npos) << result.err;
    EXPECT_TRUE(std::filesystem::is_character_file(device));
}

}  // namespace
