// The same host answers for a run file and for a database holding it: the
// report, the result document, and the rows --save stores are the same
// postings, trace lines and loan fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include <nlohmann/json.hpp>

#include "database_support.h"
#include "run_process.h"
#include "talvo_command.h"

namespace talvo::testing {
namespace {

using Json = nlohmann::json;
using test_support::ProcessResult;
using test_support::TempDir;
using Args = std::vector<std::string>;

using test_support::talvo;

// Standard error without the warning that a period and payroll type are
// saved again (these tests save one run file many times).
std::string without_saved_again(std::string err) {
    static const std::regex again{
        "talvo: warning: run [0-9]+ \\(settled [^)]*\\) holds "
        "[^\n]* already; run [0-9]+ is a second one[^\n]*\n"};
    return std::regex_replace(err, again, "");
}

// Standard output; standard error may hold only warnings of unused inputs
// besides (some fixtures have them on purpose).
std::string settled(const Args& args) {
    const ProcessResult result = talvo(args);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const std::string err = without_saved_again(result.err);
    for (std::size_t at = 0; at < err.size(); at = err.find('\n', at) + 1) {
        // 15 is the length of \"talvo: warning:\", so the start of the line is compared and the
        // rest of it may say anything.
        EXPECT_EQ(err.compare(at, 15, "talvo: warning:"), 0) << err;
    }
    return result.out;
}

// A report without its context, whose first line names the source.
std::string without_context(const std::string& report, const std::string& source) {
    // The source line is checked before it is cut off, since the comparison of two bodies could no
    // longer show that a report named the wrong source.
    EXPECT_EQ(report.rfind("Source        " + source + "\n", 0), 0u) << report;
    // The context ends at the first blank line, and the 2 skips both of its newlines. A report
    // without a blank line comes back whole, source line included, so it will not pass as equal to
    // one from another source.
    const std::size_t end = report.find("\n\n");
    return end == std::string::npos ? report : report.substr(end + 2);
}

// The name inside the folder is fixed, so each TempDir takes one import. A failed import is
// recorded with EXPECT, as ASSERT cannot be used in a function that returns a value.
std::string imported(const TempDir& dir, const std::string& run_file) {
    const std::string database = dir.file("run.db");
    const ProcessResult result = talvo({"import", run_file, database});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return database;
}

TEST(DatabaseResults, ReportAndDocumentAreTheSameFromEitherSource) {
    for (const std::string& run_file : run_files()) {
        SCOPED_TRACE(run_file);
        const TempDir dir;
        const std::string database = imported(dir, run_file);
        EXPECT_EQ(without_context(settled({"run", database}), database),
                  without_context(settled({"run", run_file}), run_file));
        const std::string document = settled({"run", "--json", run_file});
        EXPECT_EQ(settled({"run", "--json", database}), document);
    }
}

// --trace of a database whose settings leave tracing off says so, as for a
// run file; a database that traces writes its lines and no note.
TEST(DatabaseResults, ATraceFileOfADatabaseThatTracesNoLoanGetsANote) {
    const struct {
        const char* run_file;
        bool traced;
    } cases[] = {{TALVO_EXAMPLES_DIR "/payroll.json", false},
                 {TALVO_EXAMPLES_DIR "/payroll-trace.json", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run_file);
        const TempDir dir;
        const std::string database = imported(dir, c.run_file);
        const std::string trace = dir.file("trace.txt");
        const ProcessResult result = talvo({"run", "--trace", trace, database});
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err.rfind("talvo: note: no loan was traced", 0) == 0, !c.traced)
            << result.err;
        EXPECT_EQ(std::filesystem::file_size(trace) > 0, c.traced);
    }
}

TEST(DatabaseResults, SavedRowsAreTheCallsOfTheDocument) {
    for (const std::string& run_file : run_files()) {
        SCOPED_TRACE(run_file);
        const TempDir dir;
        const std::string database = imported(dir, run_file);
        const Json document = Json::parse(settled({"run", "--json", run_file}));
        const std::string saved = settled({"run", "--save", database});
        EXPECT_EQ(saved.rfind("run 1 saved", 0), 0u) << saved;

        std::vector<std::string> postings, trace, loans;
        std::size_t position = 0;
        for (const Json& call : document.at("calls")) {
            const std::string at = std::to_string(++position) + "|";
            const std::string loan = call.at("MSP:PRESTAMO").get<std::string>() + "|" +
                                     call.at("MSP:EMPLEADO").get<std::string>();
            for (const Json& entry : call.at("postings")) {
                postings.push_back(at + loan + "|" + entry.at("TAB_N:Concepto").get<std::string>() +
                                   "|" + real_text(entry.at("TAB_N:Valor").get<double>()));
            }
            for (const Json& line : call.at("trace")) trace.push_back(at + line.get<std::string>());
            const Json& date = call.at("MSP:F_Ult_Int");
            loans.push_back(at + loan + "|" + (date.is_null() ? "NULL" : date.get<std::string>()) +
                            "|" + std::to_string(call.at("MSP:Per_I").get<int>()));
        }
        EXPECT_EQ(query_rows(database,
                             "SELECT loan_position, prestamo, empleado, concepto, valor "
                             "FROM postings WHERE run_id = 1 ORDER BY seq"),
                  postings);
        EXPECT_EQ(query_rows(database,
                             "SELECT loan_position, line FROM trace_lines "
                             "WHERE run_id = 1 ORDER BY seq"),
                  trace);
        EXPECT_EQ(query_rows(database,
                             "SELECT loan_position, prestamo, empleado, f_ult_int, per_i "
                             "FROM loan_results WHERE run_id = 1 ORDER BY loan_position"),
                  loans);
        EXPECT_EQ(query_rows(database, "SELECT period, payroll_type, threads, loans FROM runs"),
                  (std::vector<std::string>{"default|default|1|" + std::to_string(position)}));
    }
}

// The edge run has inputs no loan asks for; a database holding it warns of
// the same ones, also on --save, and --strict saves nothing.
TEST(DatabaseResults, UnusedInputsAndExplanationsAreTheSameFromEitherSource) {
    const TempDir dir;
    const std::string run_file = TALVO_TEST_DATA_DIR "/db/edge_run.json";
    const std::string database = imported(dir, run_file);
    const ProcessResult from_file = talvo({"run", run_file});
    ASSERT_EQ(from_file.exit_status, 0) << from_file.err;
    // Without a warning here the comparisons below would hold for two empty texts and prove
    // nothing.
    ASSERT_NE(from_file.err, "");
    EXPECT_EQ(talvo({"run", database}).err, from_file.err);
    const ProcessResult saved = talvo({"run", "--save", database});
    EXPECT_EQ(saved.exit_status, 0);
    // This is the first save in the database, so no warning about a period saved again can appear
    // and the texts are compared unfiltered.
    EXPECT_EQ(saved.err, from_file.err);

    const ProcessResult strict = talvo({"run", "--save", "--strict", database});
    EXPECT_EQ(strict.exit_status, 2);
    EXPECT_EQ(strict.out, "");
    EXPECT_NE(strict.err.find("--strict"), std::string::npos) << strict.err;
    // The one run is that of the plain --save above; the strict attempt added none.
    EXPECT_EQ(query_integer(database, "SELECT count(*) FROM runs"), 1);

    const Json document = Json::parse(settled({"run", "--json", run_file}));
    for (const Json& call : document.at("calls")) {
        const std::string loan = call.at("MSP:PRESTAMO").get<std::string>();
        SCOPED_TRACE(loan);
        const ProcessResult file_explained = talvo({"run", "--explain", loan, run_file});
        EXPECT_EQ(file_explained.exit_status, 0) << file_explained.err;
        // Explanations are compared whole, so unlike the report they must not name their source.
        EXPECT_EQ(talvo({"run", "--explain", loan, database}).out, file_explained.out);
    }
}

// Every row of every table, the schema's own included.
std::vector<std::string> every_row(const std::string& database) {
    std::vector<std::string> rows;
    for (const std::string& table : query_rows(
             database, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        rows.push_back(table + ":");
        for (const std::string& row : query_rows(database, "SELECT * FROM \"" + table + "\"")) {
            rows.push_back(row);
        }
    }
    return rows;
}

// --strict --save is refused for the inputs its own settlement never asked
// for, in the words `run --strict` uses, and leaves the database as it was,
// whether the loans are read on a second connection (WAL) or on the writing
// one; a run that asks for every input is saved.
TEST(DatabaseResults, AStrictSaveWithUnusedInputsSavesNothing) {
    struct Case {
        std::string run_file;
        std::string journal;
        bool refused;
    };
    const std::string edge = TALVO_TEST_DATA_DIR "/db/edge_run.json";
    const std::string clean = TALVO_TEST_DATA_DIR "/e2e/example-run.json";
    for (const Case& c : {Case{edge, "WAL", true}, Case{edge, "DELETE", true},
                          Case{clean, "WAL", false}, Case{clean, "DELETE", false}}) {
        SCOPED_TRACE(c.run_file + " " + c.journal);
        const TempDir dir;
        const std::string database = imported(dir, c.run_file);
        execute(database, "PRAGMA journal_mode = " + c.journal);
        const std::vector<std::string> before = every_row(database);
        const ProcessResult shown = talvo({"run", "--strict", database});
        const ProcessResult saved = talvo({"run", "--save", "--strict", database});
        if (c.refused) {
            EXPECT_EQ(saved.exit_status, 2);
            EXPECT_EQ(saved.out, "");
            EXPECT_NE(shown.err.find("inputs never asked for; nothing written\n"),
                      std::string::npos)
                << shown.err;
            EXPECT_EQ(saved.err, shown.err);
            EXPECT_EQ(every_row(database), before);
        } else {
            EXPECT_EQ(saved.exit_status, 0) << saved.err;
            EXPECT_EQ(saved.err, "");
            EXPECT_EQ(saved.out.rfind("run 1 saved", 0), 0u) << saved.out;
        }
        EXPECT_EQ(query_integer(database, "SELECT count(*) FROM runs"), c.refused ? 0 : 1);
    }
}

TEST(DatabaseResults, EachSaveIsANewRunAndTheLoansStayAsTheyWere) {
    const TempDir dir;
    const std::string database = imported(dir, TALVO_TEST_DATA_DIR "/db/edge_run.json");
    const auto loans = query_rows(database, "SELECT * FROM loans ORDER BY position");
    settled({"run", "--save", database});
    settled({"run", "--save", database});
    EXPECT_EQ(query_rows(database, "SELECT run_id, loans FROM runs ORDER BY run_id"),
              (std::vector<std::string>{"1|3", "2|3"}));
    EXPECT_EQ(query_rows(database,
                         "SELECT seq, loan_position, concepto, valor FROM postings "
                         "WHERE run_id = 1 EXCEPT SELECT seq, loan_position, concepto, "
                         "valor FROM postings WHERE run_id = 2"),
              std::vector<std::string>{});
    EXPECT_EQ(query_rows(database, "SELECT * FROM loans ORDER BY position"), loans);
}

// Rows are written in batches on a thread of their own while the next loans
// are settled; each saved row must still name the loan it was settled for,
// and two saves of one database hold the same rows.
TEST(DatabaseResults, ManyLoansSavedTwiceNameTheirLoansAndAgree) {
    const TempDir dir;
    const std::string database = dir.file("many.db");
    settled({"generate", "--loans", "5000", database});
    settled({"run", "--save", database});
    settled({"run", "--save", database});
    EXPECT_EQ(query_integer(database,
                            "SELECT count(*) FROM loan_results r JOIN loans l "
                            "ON l.position = r.loan_position WHERE r.prestamo = l.prestamo"),
              10000);
    for (const char* table : {"postings", "loan_results"}) {
        const std::string columns = std::string{table} == "postings"
                                        ? "seq, loan_position, prestamo, concepto, valor"
                                        : "loan_position, prestamo, f_ult_int, per_i";
        EXPECT_EQ(query_rows(database, "SELECT " + columns + " FROM " + table +
                                           " WHERE run_id = 1 EXCEPT SELECT " + columns + " FROM " +
                                           table + " WHERE run_id = 2"),
                  std::vector<std::string>{})
            << table;
    }
}

// Without WAL the loans are read on the writing connection itself; the rows
// saved are the same.
TEST(DatabaseResults, ARollbackJournalDatabaseSavesTheSameRows) {
    const TempDir dir;
    const std::string wal = dir.file("wal.db");
    const std::string rollback = dir.file("rollback.db");
    for (const std::string& database : {wal, rollback}) {
        settled({"generate", "--loans", "3000", database});
    }
    execute(rollback, "PRAGMA journal_mode = DELETE");
    ASSERT_EQ(query_rows(rollback, "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
    for (int save = 0; save < 2; ++save) {
        settled({"run", "--save", wal});
        settled({"run", "--save", rollback});
    }
    const std::string rows =
        "SELECT run_id, seq, loan_position, prestamo, empleado, concepto, valor FROM postings "
        "UNION ALL SELECT run_id, loan_position, prestamo, empleado, f_ult_int, per_i, NULL "
        "FROM loan_results ORDER BY 1, 2, 3";
    const std::vector<std::string> saved = query_rows(wal, rows);
    EXPECT_GT(saved.size(), 12000u);
    EXPECT_EQ(query_rows(rollback, rows), saved);
}

TEST(DatabaseResults, AGeneratedPayrollIsTheSameForTheSameSeed) {
    const TempDir dir;
    for (const char* name : {"a.db", "b.db", "c.db"}) {
        // a.db and b.db share seed 7 and must agree; c.db gets 8 and must differ, which shows that
        // the seed is really used.
        const std::string seed = std::string{name} == "c.db" ? "8" : "7";
        settled({"generate", "--loans", "300", "--seed", seed, dir.file(name)});
    }
    const std::string everything = "SELECT * FROM loans ORDER BY position";
    const auto a = query_rows(dir.file("a.db"), everything);
    EXPECT_EQ(a.size(), 300u);
    EXPECT_EQ(query_rows(dir.file("b.db"), everything), a);
    EXPECT_NE(query_rows(dir.file("c.db"), everything), a);
    EXPECT_EQ(query_rows(dir.file("a.db"), "SELECT * FROM balances ORDER BY position"),
              query_rows(dir.file("b.db"), "SELECT * FROM balances ORDER BY position"));
    // Every generated loan settles, and some of them post each kind of entry.
    settled({"run", "--save", dir.file("a.db")});
    EXPECT_EQ(query_integer(dir.file("a.db"), "SELECT count(DISTINCT concepto) FROM postings"), 8);
}

}  // namespace
}  // namespace talvo::testing
