// Saved runs: `talvo runs` lists and deletes them; run ids are never given
// twice and a run's rows go with it, even deleted by hand; a version 1
// database is read as it is and upgraded, rows and the user's own columns
// kept, when it is opened for writing; and what a save records and says.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "database_support.h"
#include "run_process.h"
#include "standin/db/interruption.h"
#include "standin/db/saved_runs.h"
#include "standin/db/schema.h"
#include "standin/db/sqlite.h"
#include "talvo_command.h"

extern char** environ;

namespace talvo::testing {
namespace {

using test_support::ProcessResult;
using test_support::TempDir;
using Args = std::vector<std::string>;
using Rows = std::vector<std::string>;

const std::string kRunFile = TALVO_EXAMPLES_DIR "/payroll.json";  // 12 loans, 19 postings

using test_support::talvo;

std::string ok(const Args& args) {
    const ProcessResult result = talvo(args);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return result.out;
}

std::string imported(const TempDir& dir) {
    const std::string database = dir.file("pay.db");
    ok({"import", kRunFile, database});
    return database;
}

std::int64_t results_rows(const std::string& database, std::int64_t run_id) {
    const std::string id = std::to_string(run_id);
    return query_integer(
        database, "SELECT (SELECT count(*) FROM postings WHERE run_id = " + id +
                      ") + (SELECT count(*) FROM trace_lines WHERE run_id = " + id +
                      ") + (SELECT count(*) FROM loan_results WHERE " + "run_id = " + id + ")");
}

// The rows of runs, postings, trace_lines and loan_results: "1,19,0,12".
std::string row_counts(const std::string& database) {
    return query_rows(database,
                      "SELECT (SELECT count(*) FROM runs) || ',' || (SELECT count(*) FROM "
                      "postings) || ',' || (SELECT count(*) FROM trace_lines) || ',' || "
                      "(SELECT count(*) FROM loan_results)")[0];
}

TEST(DatabaseRuns, ListedAsTextAndJsonAndDeletedOneAtATime) {
    const TempDir dir;
    const std::string database = imported(dir);
    EXPECT_EQ(ok({"runs", database}), "no runs saved in " + database + "\n");
    EXPECT_EQ(ok({"runs", "--json", database}), "[]\n");
    // What shows a saved run says how to save one.
    for (const Args& command : {Args{"results"}, Args{"report", "--html", dir.file("page.html")},
                                Args{"compare", database}}) {
        SCOPED_TRACE(command.front());
        Args args = command;
        args.push_back(database);
        const ProcessResult none = talvo(args);
        EXPECT_EQ(none.exit_status, 2);
        EXPECT_EQ(none.err, "talvo: " + database + ": no saved run; talvo run --save saves one\n");
    }
    ok({"run", "--save", database});
    ok({"run", "--save", database});

    const auto listed = nlohmann::json::parse(ok({"runs", "--json", database}));
    ASSERT_EQ(listed.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& run = listed[i];
        EXPECT_EQ(run["run_id"], i + 1);
        EXPECT_EQ(run["period"], "default");
        EXPECT_EQ(run["payroll_type"], "default");
        EXPECT_EQ(run["module_hash"].get<std::string>().size(), 16u);
        EXPECT_EQ(run["threads"], 1);
        EXPECT_EQ(run["loans"], 12);
        EXPECT_EQ(run["postings"], 19);
        // The grand total of the example's report.
        EXPECT_EQ(run["total"], 2152583.5);
    }
    const std::string text = ok({"runs", database});
    EXPECT_EQ(text.rfind("Run  Settled at (UTC)", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    EXPECT_NE(text.find("  default  default  "), std::string::npos) << text;
    EXPECT_NE(text.find("12        19     2152583.5\n"), std::string::npos) << text;

    EXPECT_EQ(ok({"runs", "--delete", "1", database}),
              "deleted run 1 from " + database +
                  ": 12 loans, 19 postings; period default, payroll type default\n");
    EXPECT_EQ(query_rows(database, "SELECT run_id FROM runs"), Rows{"2"});
    EXPECT_EQ(results_rows(database, 1), 0);
    EXPECT_EQ(results_rows(database, 2), 19 + 12);

    const ProcessResult missing = talvo({"runs", "--delete", "1", database});
    EXPECT_EQ(missing.exit_status, 2);
    EXPECT_EQ(missing.err, "talvo: " + database + ": no run 1; talvo runs lists the saved runs\n");
    EXPECT_EQ(talvo({"runs", "--delete", "2", "--json", database}).exit_status, 2);
}

// A label is kept with its run and shown by `runs`; one that cannot be
// shown on one line of the list, or --label without --save, is refused
// before anything is settled or written.
TEST(DatabaseRuns, ARunIsSavedWithItsLabelAndListedWithIt) {
    const TempDir dir;
    const std::string database = imported(dir);
    const std::string label = "Marzo 2024 — cierre, \"v2\"";
    ok({"run", "--save", database});
    ok({"run", "--save", "--label", label, database});
    const auto listed = nlohmann::json::parse(ok({"runs", "--json", database}));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["label"], nullptr);
    EXPECT_EQ(listed[1]["label"], label);
    const std::string text = ok({"runs", database});
    EXPECT_NE(text.find("Total amount  Label\n"), std::string::npos) << text;
    EXPECT_NE(text.find("     2152583.5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("     2152583.5  " + label + "\n"), std::string::npos) << text;
    EXPECT_EQ(query_rows(database, "SELECT coalesce(label, 'NULL') FROM runs ORDER BY run_id"),
              (Rows{"NULL", label}));
    // `results` names the run it shows by its label too.
    const std::string shown = ok({"results", database});
    EXPECT_EQ(shown.substr(0, shown.find('\n')).substr(shown.find(" loans")),
              " loans; label " + label);
    EXPECT_EQ(ok({"results", "--run", "1", database}).find("label"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(ok({"results", "--json", database}))["run"]["label"], label);
    EXPECT_EQ(
        nlohmann::json::parse(ok({"results", "--json", "--run", "1", database}))["run"]["label"],
        nullptr);

    const std::string before = test_support::read_file(database);
    const struct {
        Args args;
        std::string message;
    } refused[] = {
        {{"--save", "--label", ""}, "--label: the label is empty"},
        {{"--save", "--label", std::string(201, 'x')},
         "--label: the label is 201 bytes long; a label takes at most 200"},
        {{"--save", "--label", "one\ntwo"}, "--label: the label holds a line break (byte 4)"},
        {{"--save", "--label", "one\r"}, "--label: the label holds a line break (byte 4)"},
        {{"--save", "--label", "a\tb"}, "--label: the label holds a control character (byte 2)"},
        {{"--save", "--label", "caf\xE9"}, "--label: the label is not UTF-8 (byte 4)"},
        {{"--label", "March"}, "--label names the run that --save stores; it goes with --save"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.message);
        Args args{"run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(database);
        const ProcessResult result = talvo(args);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "talvo: " + c.message + "\n");
    }
    EXPECT_EQ(test_support::read_file(database), before);
    EXPECT_EQ(talvo({"run", "--label", "March", kRunFile}).err,
              "talvo: --label names the run that --save stores; it goes with --save\n");
    // No argument can hold a NUL; a caller of the library can.
    EXPECT_EQ(standin::db::run_label_fault(std::string_view{"a\0b", 3}), "holds a NUL (byte 2)");
    EXPECT_EQ(std::string(200, 'x').size(), standin::db::kRunLabelMax);
    ok({"run", "--save", "--label", std::string(200, 'x'), database});
}

TEST(DatabaseRuns, ARunIsDeletedAPieceAtATimeWhateverItsKeys) {
    const TempDir dir;
    const std::string database = dir.file("pay.db");
    ok({"import", TALVO_EXAMPLES_DIR "/payroll-trace.json", database});
    for (int i = 0; i < 2; ++i) ok({"run", "--save", database});
    const std::int64_t kept = results_rows(database, 2);
    ASSERT_GT(query_integer(database, "SELECT count(*) FROM trace_lines WHERE run_id = 1"), 2);
    // Keys with gaps, and an odd count with the last key far beyond the
    // others, so that the last row is left to the statement after the pieces;
    // loan_results made anew by a user, with no cascade and no trigger to
    // clear what the pieces leave.
    execute(database, "DELETE FROM postings WHERE run_id = 1 AND seq IN (2, 3, 5)");
    execute(database, "DELETE FROM loan_results WHERE run_id = 1 AND loan_position = 2");
    execute(database,
            "DROP TRIGGER runs_delete_results;"
            "CREATE TABLE made_anew AS SELECT * FROM loan_results;"
            "DROP TABLE loan_results;"
            "ALTER TABLE made_anew RENAME TO loan_results;");
    execute(database,
            "UPDATE loan_results SET loan_position = 1000000 WHERE run_id = 1 AND "
            "loan_position = (SELECT max(loan_position) FROM loan_results "
            "WHERE run_id = 1)");
    {
        const auto connection =
            standin::db::open_payroll_database(database, standin::db::Connection::Mode::ReadWrite);
        const standin::db::SavedRunSummary run = standin::db::delete_run(*connection, 1, 2);
        EXPECT_EQ(run.run_id, 1);
        connection->close();
    }
    EXPECT_EQ(query_rows(database, "SELECT run_id FROM runs"), Rows{"2"});
    EXPECT_EQ(results_rows(database, 1), 0);
    EXPECT_EQ(results_rows(database, 2), kept);
}

TEST(DatabaseRuns, ARunDeletedByHandTakesItsRowsAndItsIdWithIt) {
    const TempDir dir;
    const std::string database = imported(dir);
    for (int i = 0; i < 3; ++i) ok({"run", "--save", database});
    // As SQLite's shell does it: foreign keys off.
    execute(database, "DELETE FROM runs WHERE run_id = 3");
    EXPECT_EQ(results_rows(database, 3), 0);
    const std::string saved = ok({"run", "--save", database});
    EXPECT_EQ(saved.rfind("run 4 saved", 0), 0u) << saved;
    EXPECT_EQ(query_rows(database, "SELECT run_id FROM runs"), (Rows{"1", "2", "4"}));
    EXPECT_EQ(query_rows(database, "PRAGMA foreign_key_check"), Rows{});

    // Rows put in by hand for the next run: SQLite's refusal comes with the
    // file and what was being done, and nothing is saved.
    execute(database, "INSERT INTO postings VALUES (5, 1, 1, 'P', 'E', 'C', 1.0)");
    const ProcessResult clash = talvo({"run", "--save", database});
    EXPECT_EQ(clash.exit_status, 2);
    EXPECT_EQ(clash.err, "talvo: " + database +
                             ": cannot insert into postings: UNIQUE constraint failed: "
                             "postings.run_id, postings.seq\n");
    EXPECT_EQ(query_rows(database, "SELECT run_id FROM runs"), (Rows{"1", "2", "4"}));
}

// The same in a rollback-journal database, where the loans are read on the
// connection that writes: the clash midway, after the first batches went
// in, ends the whole transaction, and reading on after it saves nothing.
TEST(DatabaseRuns, AClashMidwayInARollbackJournalDatabaseSavesNothing) {
    const TempDir dir;
    const std::string database = dir.file("journal.db");
    ok({"generate", "--loans", "2000", database});
    execute(database, "PRAGMA journal_mode = DELETE");
    execute(database, "INSERT INTO postings VALUES (1, 3000, 1, 'P', 'E', 'C', 1.0)");
    const ProcessResult clash = talvo({"run", "--save", database});
    EXPECT_EQ(clash.exit_status, 2);
    EXPECT_EQ(clash.err, "talvo: " + database +
                             ": cannot insert into postings: UNIQUE constraint failed: "
                             "postings.run_id, postings.seq\n");
    EXPECT_EQ(query_rows(database, "SELECT count(*) FROM runs"), Rows{"0"});
    EXPECT_EQ(query_rows(database, "SELECT count(*) FROM postings"), Rows{"1"});
    EXPECT_EQ(query_rows(database, "SELECT count(*) FROM loan_results"), Rows{"0"});
    EXPECT_EQ(query_rows(database, "PRAGMA journal_mode"), Rows{"delete"});
}

// A user's trigger that swallows rows without an error (RAISE(IGNORE)): a
// save or a delete that did not write what it would say fails, and leaves
// the database as it was.
TEST(DatabaseRuns, RowsATriggerSwallowsFailTheSaveOrDeleteAndLeaveNothing) {
    const struct {
        const char* trigger;  // BEFORE ... BEGIN SELECT RAISE(IGNORE); END
        Args command;
        const char* mention;
    } cases[] = {
        {"INSERT ON postings WHEN NEW.seq % 2 = 0",
         {"run", "--save"},
         "cannot insert into postings: 32 of 64 rows went in"},
        {"INSERT ON runs", {"run", "--save"}, "cannot add the run to runs: no row went in"},
        {"INSERT ON loan_results", {"run", "--save"}, "cannot insert into loan_results: 0 of"},
        {"INSERT ON trace_lines", {"run", "--save"}, "cannot insert into trace_lines: 0 of"},
        {"UPDATE ON runs", {"run", "--save"}, "cannot complete the run's row in runs"},
        {"DELETE ON runs",
         {"runs", "--delete", "1"},
         "cannot delete run 1 from runs: 0 of 1 rows were deleted"},
        {"DELETE ON postings WHEN OLD.seq > 5",
         {"runs", "--delete", "1"},
         "cannot delete run 1 from postings: 5 of 212"},
        {"DELETE ON trace_lines",
         {"runs", "--delete", "1"},
         "cannot delete run 1 from trace_lines: 0 of"},
        {"DELETE ON loan_results",
         {"runs", "--delete", "1"},
         "cannot delete run 1 from loan_results: 0 of 100 rows"},
    };
    const TempDir dir;
    const std::string made = dir.file("made.db");
    ok({"import", TALVO_EXAMPLES_DIR "/payroll-trace.json", made});
    ok({"generate", "--loans", "100", made + ".big"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trigger);
        // Trace lines come from the traced example; the pieces of postings
        // from the larger payroll.
        const bool traced = std::string_view{c.trigger}.find("trace_lines") != std::string::npos;
        const std::string database = dir.file("pay.db");
        std::filesystem::copy_file(traced ? made : made + ".big", database,
                                   std::filesystem::copy_options::overwrite_existing);
        if (c.command.front() == "runs") ok({"run", "--save", database});
        execute(database, std::string{"CREATE TRIGGER swallow BEFORE "} + c.trigger +
                              " BEGIN SELECT RAISE(IGNORE); END");
        const std::string before = row_counts(database);
        Args args = c.command;
        args.push_back(database);
        const ProcessResult result = talvo(args);
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.mention), std::string::npos) << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(row_counts(database), before);
    }
}

TEST(DatabaseRuns, ASaveRecordsOneThreadAndWarnsOfAnEarlierRun) {
    const TempDir dir;
    const std::string database = dir.file("many.db");
    ok({"generate", "--loans", "300", database});
    const ProcessResult first = talvo({"run", "--save", database});
    EXPECT_EQ(first.exit_status, 0);
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.out.rfind("run 1 saved in " + database + ": 300 loans, ", 0), 0u);
    EXPECT_NE(first.out.find(" postings; period 2024-03, payroll type mensual\n"),
              std::string::npos)
        << first.out;
    ok({"run", "--save", database});
    EXPECT_EQ(query_rows(database, "SELECT threads FROM runs ORDER BY run_id"), (Rows{"1", "1"}));

    const ProcessResult third = talvo({"run", "--save", database});
    EXPECT_EQ(third.exit_status, 0);
    const std::string settled_at =
        query_rows(database, "SELECT settled_at FROM runs WHERE run_id = 2")[0];
    EXPECT_EQ(third.err, "talvo: warning: run 2 (settled " + settled_at +
                             ") holds period 2024-03, payroll type mensual already; run 3 is a "
                             "second one (talvo runs --delete 3 removes it)\n");
}

TEST(DatabaseRuns, ASummaryThatCannotBeWrittenSaysTheRunIsSaved) {
    const TempDir dir;
    const std::string database = imported(dir);
    const ProcessResult result = test_support::run_process(
        TALVO_CLI_PATH, {"run", "--save", database}, "/dev/null", "/dev/full");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "talvo: cannot write standard output; run 1 was saved in " + database +
                              " all the same\n");
    EXPECT_EQ(query_integer(database, "SELECT count(*) FROM runs"), 1);
    for (const Args& command : {Args{"generate", "--loans", "5"}, Args{"import", kRunFile}}) {
        const std::string made = dir.file(command.front() + ".db");
        Args args = command;
        args.push_back(made);
        const ProcessResult summary =
            test_support::run_process(TALVO_CLI_PATH, args, "/dev/null", "/dev/full");
        EXPECT_EQ(summary.exit_status, 1) << command.front();
        EXPECT_EQ(summary.err,
                  "talvo: cannot write standard output; " + made + " was created all the same\n");
    }
}

// The same when standard output is a closed pipe: the summary's write fails
// as a write, where SIGPIPE ended the command after its work was done.
TEST(DatabaseRuns, ASummaryIntoAClosedPipeSaysTheWorkIsDone) {
    const TempDir dir;
    const std::string database = imported(dir);
    const std::string made = dir.file("made.db");
    const struct {
        Args args;
        std::string done;
    } cases[] = {
        {{"run", "--save", database}, "run 1 was saved in " + database},
        {{"runs", "--delete", "1", database}, "run 1 was deleted"},
        {{"generate", "--loans", "5", made}, made + " was created"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const ProcessResult result = test_support::run_process(TALVO_CLI_PATH, c.args, "/dev/null",
                                                               test_support::kClosedPipe);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, "talvo: cannot write standard output; " + c.done + " all the same\n");
    }
    EXPECT_EQ(query_rows(database, "SELECT count(*) FROM runs"), Rows{"0"});
    EXPECT_EQ(query_integer(made, "SELECT count(*) FROM loans"), 5);
}

// A database of an older schema version, as this program made them: its
// schema and rows, runs and their results included, copied from one made
// now (the columns the old version has).
std::string older_copy(const TempDir& dir, const std::string& from, int version) {
    const std::string old = dir.file("old-v" + std::to_string(version) + ".db");
    {
        standin::db::Connection made{old, standin::db::Connection::Mode::Create};
        made.exec(test_support::read_file(TALVO_TEST_DATA_DIR "/db/schema-v" +
                                          std::to_string(version) + ".sql")
                      .c_str());
    }
    std::string copy = "ATTACH '" + from + "' AS new;";
    for (const char* table :
         {"periods", "payroll_types", "settings", "concept_settings", "concepts", "loans",
          "balances", "runs", "postings", "trace_lines", "loan_results"}) {
        const std::string columns =
            query_rows(old, std::string{"SELECT group_concat(name) FROM pragma_table_info('"} +
                                table + "')")[0];
        copy += std::string{"INSERT INTO main."} + table + " (" + columns + ") SELECT " + columns +
                " FROM new." + table + ";";
    }
    execute(old, copy);
    return old;
}

std::string version_1_copy(const TempDir& dir, const std::string& from) {
    return older_copy(dir, from, 1);
}

// A user's own index, table and trigger, which an upgrade must keep.
const std::string kUsersOwn =
    "CREATE INDEX runs_by_time ON runs (settled_at);"
    "CREATE TABLE audit (what TEXT);"
    "CREATE TRIGGER runs_audit AFTER INSERT ON runs BEGIN "
    "INSERT INTO audit VALUES ('run ' || new.run_id); END;";

// After an upgraded copy saved its run 4 (its run 3 deleted by hand before):
// the user's index is kept, the trigger fired once, and deleting run 1 takes
// its results rows along, leaving run 2's.
void expect_users_own_kept(const std::string& old) {
    EXPECT_EQ(query_rows(old, "SELECT what FROM audit"), Rows{"run 4"});
    EXPECT_EQ(query_integer(old, "SELECT count(*) FROM sqlite_master WHERE name = 'runs_by_time'"),
              1);
    ok({"runs", "--delete", "1", old});
    EXPECT_EQ(results_rows(old, 1), 0);
    EXPECT_EQ(results_rows(old, 2), 19 + 12);
}

TEST(DatabaseRuns, AVersion1DatabaseIsReadAsItIsAndUpgradedForWriting) {
    const TempDir dir;
    const std::string fresh = imported(dir);
    for (int i = 0; i < 3; ++i) ok({"run", "--save", fresh});
    const std::string old = version_1_copy(dir, fresh);
    // What version 1 let in, and a user's own column, index, trigger and view.
    execute(old,
            "UPDATE periods SET code = CAST(code AS BLOB);"
            "ALTER TABLE postings ADD COLUMN checked TEXT;"
            "UPDATE postings SET checked = 'yes' WHERE seq = 2;" +
                kUsersOwn +
                "CREATE VIEW run_totals AS SELECT run_id, sum(valor) AS total FROM postings "
                "GROUP BY run_id;"
                // The last run deleted by hand, its rows left behind.
                "DELETE FROM runs WHERE run_id = 3;");
    EXPECT_EQ(query_integer(old, "PRAGMA user_version"), 1);

    // Read as it is: nothing written.
    const std::string before = test_support::read_file(old);
    const ProcessResult read = talvo({"run", old});
    EXPECT_EQ(read.exit_status, 2);  // its period code is a blob
    EXPECT_NE(read.err.find("periods, position 1, code: expected a text, found a blob"),
              std::string::npos)
        << read.err;
    EXPECT_EQ(ok({"runs", old}).find("  3  "), std::string::npos);
    EXPECT_EQ(test_support::read_file(old), before);

    // Written: upgraded first, in the same way as a new database.
    const std::string saved = ok({"run", "--save", old});
    EXPECT_EQ(saved.rfind("run 4 saved in " + old + ": 12 loans, 19 postings", 0), 0u) << saved;
    EXPECT_EQ(query_integer(old, "PRAGMA user_version"), 3);
    EXPECT_EQ(query_rows(old, "PRAGMA integrity_check"), Rows{"ok"});
    EXPECT_EQ(query_rows(old, "PRAGMA foreign_key_check"), Rows{});
    // The same schema as a new database, but for the user's column.
    const std::string ours =
        "SELECT type, name, replace(sql, '\"', '') FROM sqlite_master WHERE name NOT IN "
        "('runs_by_time', 'audit', 'runs_audit', 'run_totals', 'postings') AND sql IS NOT NULL "
        "ORDER BY name";
    EXPECT_EQ(query_rows(old, ours), query_rows(fresh, ours));
    const std::string columns = "SELECT group_concat(name) FROM pragma_table_info('postings')";
    EXPECT_EQ(query_rows(old, columns), Rows{query_rows(fresh, columns)[0] + ",checked"});
    EXPECT_EQ(query_integer(old,
                            "SELECT count(*) FROM pragma_foreign_key_list('postings') "
                            "WHERE \"table\" = 'runs' AND on_delete = 'CASCADE'"),
              1);
    EXPECT_EQ(query_rows(old, "SELECT typeof(code), code FROM periods"), Rows{"text|default"});
    EXPECT_EQ(query_rows(old, "SELECT run_id FROM runs"), (Rows{"1", "2", "4"}));
    EXPECT_EQ(results_rows(old, 3), 0);
    EXPECT_EQ(query_rows(old, "SELECT run_id, seq FROM postings WHERE checked = 'yes'"),
              (Rows{"1|2", "2|2"}));
    EXPECT_EQ(query_integer(old, "SELECT count(*) FROM run_totals"), 3);
    // Results rows go with their run now.
    expect_users_own_kept(old);
}

// A version 2 database is read as it is, without labels, and gains the
// label column when it is opened for writing: its runs, ids, and the user's
// own column, index and trigger kept, the earlier runs without a label.
TEST(DatabaseRuns, AVersion2DatabaseIsReadAsItIsAndUpgradedForWriting) {
    const TempDir dir;
    const std::string fresh = imported(dir);
    for (int i = 0; i < 3; ++i) ok({"run", "--save", fresh});
    const std::string old = older_copy(dir, fresh, 2);
    execute(old,
            "ALTER TABLE runs ADD COLUMN note TEXT DEFAULT 'n';"
            "UPDATE runs SET note = 'checked' WHERE run_id = 1;" +
                kUsersOwn + "DELETE FROM runs WHERE run_id = 3;");
    ASSERT_EQ(query_integer(old, "PRAGMA user_version"), 2);
    ASSERT_EQ(query_integer(old, "SELECT seq FROM sqlite_sequence WHERE name = 'runs'"), 3);

    const std::string before = test_support::read_file(old);
    const auto listed = nlohmann::json::parse(ok({"runs", "--json", old}));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1]["run_id"], 2);
    EXPECT_EQ(listed[1]["label"], nullptr);
    EXPECT_EQ(ok({"run", old}), ok({"run", fresh}).replace(14, fresh.size(), old));
    EXPECT_EQ(nlohmann::json::parse(ok({"results", "--json", old}))["run"]["label"], nullptr);
    EXPECT_EQ(test_support::read_file(old), before);

    const std::string saved = ok({"run", "--save", "--label", "April", old});
    EXPECT_EQ(saved.rfind("run 4 saved in " + old + ": 12 loans, 19 postings", 0), 0u) << saved;
    EXPECT_EQ(query_integer(old, "PRAGMA user_version"), 3);
    EXPECT_EQ(query_rows(old, "PRAGMA integrity_check"), Rows{"ok"});
    const auto labels = nlohmann::json::parse(ok({"runs", "--json", old}));
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_EQ(labels[0]["label"], nullptr);
    EXPECT_EQ(labels[2]["run_id"], 4);
    EXPECT_EQ(labels[2]["label"], "April");
    const std::string columns =
        "SELECT name || ' ' || type FROM pragma_table_info('runs') ORDER BY name";
    Rows expected = query_rows(fresh, columns);
    expected.push_back("note TEXT");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(query_rows(old, columns), expected);
    EXPECT_EQ(query_rows(old, "SELECT run_id, note FROM runs"), (Rows{"1|checked", "2|n", "4|n"}));
    expect_users_own_kept(old);
}

// A column of the user's named as the label column (in any case) is never
// taken for it: the upgrade is refused with nothing changed, and reading
// shows no label.
TEST(DatabaseRuns, AnUpgradeRefusesAUsersColumnNamedAsTheLabel) {
    const TempDir dir;
    const std::string fresh = imported(dir);
    ok({"run", "--save", fresh});
    const struct {
        int version;
        const char* column;
    } cases[] = {{1, "label"}, {2, "Label"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const std::string old = older_copy(dir, fresh, c.version);
        execute(old, std::string{"ALTER TABLE runs ADD COLUMN "} + c.column +
                         " TEXT; UPDATE runs SET " + c.column + " = 'mine'");
        const std::string before = test_support::read_file(old);
        EXPECT_EQ(nlohmann::json::parse(ok({"runs", "--json", old}))[0]["label"], nullptr);
        EXPECT_EQ(nlohmann::json::parse(ok({"results", "--json", old}))["run"]["label"], nullptr);
        const ProcessResult result = talvo({"run", "--save", "--label", "x", old});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "talvo: " + old + ": cannot upgrade schema version " +
                                  std::to_string(c.version) + " to 3: table runs has a column " +
                                  c.column +
                                  " of its own, where version 3 adds its label column; rename "
                                  "it first\n");
        EXPECT_EQ(test_support::read_file(old), before);
    }
}

// The loans a comparison explains are found in a version 1 database's saved
// run, whose results have no index by loan number, as in a new one; reading
// it writes nothing.
TEST(DatabaseRuns, TheSavedLoansOfAVersion1DatabaseAreExplainedAsANewOnesAre) {
    const TempDir dir;
    const std::string fresh = imported(dir);
    ok({"run", "--save", fresh});
    const std::string old = version_1_copy(dir, fresh);
    // A reference that differs from the run on two loans, one of them the last.
    std::string reference = ok({"results", "--csv", fresh});
    const std::pair<std::string, std::string> changes[] = {
        {"P-0001,E-17,INT,18088,", "P-0001,E-17,INT,18000,"},
        {"A-0201,E-31,CARG,12.5,", "A-0201,E-31,CARG,13,"}};
    for (const auto& [from, to] : changes) {
        const std::size_t at = reference.find(from);
        ASSERT_NE(at, std::string::npos) << reference;
        reference.replace(at, from.size(), to);
    }
    test_support::write_file(dir.file("ref.csv"), reference);
    const auto compared = [&](const std::string& database) {
        const ProcessResult result = talvo({"compare", database, dir.file("ref.csv")});
        EXPECT_EQ(result.exit_status, 1) << result.err;
        std::string out = result.out;
        for (std::size_t at; (at = out.find(database)) != std::string::npos;) {
            out.replace(at, database.size(), "DB");
        }
        // The files differ, so does their SHA-256 (ours is the first one shown).
        const std::size_t digest = out.find("sha256 ");
        if (digest != std::string::npos) out.erase(digest, out.find('\n', digest) - digest);
        return out;
    };
    const std::string before = test_support::read_file(old);
    const std::string explained = compared(fresh);
    EXPECT_NE(explained.find("P-0001"), std::string::npos) << explained;
    EXPECT_NE(explained.find("A-0201"), std::string::npos) << explained;
    EXPECT_EQ(compared(old), explained);
    EXPECT_EQ(query_integer(old, "PRAGMA user_version"), 1);
    EXPECT_EQ(test_support::read_file(old), before);
}

// The upgrade keeps each of the user's columns as the user defined it: its
// constraints, default, collation and generated value, whatever quotes,
// commas, parentheses and comments the definition holds.
TEST(DatabaseRuns, TheUpgradeKeepsTheUsersColumnDefinitionsWhole) {
    const TempDir dir;
    const std::string fresh = imported(dir);
    ok({"run", "--save", fresh});
    const std::string old = version_1_copy(dir, fresh);
    execute(old,
            "ALTER TABLE postings ADD COLUMN flag INTEGER NOT NULL DEFAULT 5 CHECK (flag > 0);"
            "ALTER TABLE runs ADD COLUMN \"Note, (it)\" TEXT COLLATE NOCASE DEFAULT 'a, (b)';"
            "ALTER TABLE loan_results ADD COLUMN doubled INTEGER "
            "GENERATED ALWAYS AS (per_i * 2) VIRTUAL;"
            "ALTER TABLE periods ADD COLUMN label TEXT /* a comment, (with) */ DEFAULT 'p';");
    const std::string user_columns =
        "SELECT m.name, c.name, c.type, c.\"notnull\", c.dflt_value, c.hidden "
        "FROM sqlite_master AS m, pragma_table_xinfo(m.name) AS c WHERE m.type = 'table' AND "
        "c.name IN ('flag', 'Note, (it)', 'doubled', 'label') "
        "AND NOT (m.name = 'runs' AND c.name = 'label') ORDER BY 1, 2";
    const Rows before = query_rows(old, user_columns);
    ASSERT_EQ(before.size(), 4u);
    ok({"run", "--save", old});
    ASSERT_EQ(query_integer(old, "PRAGMA user_version"), 3);
    EXPECT_EQ(query_rows(old, user_columns), before);
    const struct {
        const char* query;
        const char* expected;
    } checks[] = {
        // New rows take the default, where the upgrade had left NULL.
        {"SELECT count(*) FROM postings WHERE flag IS NOT 5", "0"},
        {"SELECT count(*) FROM runs WHERE \"Note, (it)\" = 'A, (B)'", "2"},
        {"SELECT count(*) FROM loan_results WHERE doubled IS NOT per_i * 2", "0"},
        {"SELECT label FROM periods", "p"},
        {"SELECT count(*) FROM sqlite_master WHERE sql LIKE '%CHECK (flag > 0)%'", "1"},
    };
    for (const auto& check : checks) {
        EXPECT_EQ(query_rows(old, check.query), Rows{check.expected}) << check.query;
    }
    EXPECT_THROW(execute(old, "UPDATE postings SET flag = 0"), std::exception);
    EXPECT_EQ(query_rows(old, "PRAGMA integrity_check"), Rows{"ok"});
}

// An upgrade that cannot be done names the tables as the user knows them,
// and leaves the file at version 1.
TEST(DatabaseRuns, AnUpgradeThatCannotBeDoneNamesTheUsersTables) {
    const TempDir dir;
    const std::string old = version_1_copy(dir, imported(dir));
    // Two codes that are one once the blob is made text.
    execute(old, "INSERT INTO periods (code) VALUES (CAST('default' AS BLOB))");
    const std::string before = test_support::read_file(old);
    const ProcessResult result = talvo({"run", "--save", "--period", "default", old});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "talvo: " + old +
                              ": cannot upgrade schema version 1 to 3: cannot copy the rows of "
                              "periods: UNIQUE constraint failed: periods.code\n");
    EXPECT_EQ(test_support::read_file(old), before);
}

// Whether another process waits for the write lock of a rollback-journal
// database: it holds SQLite's pending byte (offset 1 GiB) while it waits for
// the readers to go. `file` stays open until this process's connections to
// the database are closed: closing it would drop their locks.
bool writer_waits(int file) {
    struct flock pending {};
    pending.l_type = F_RDLCK;
    pending.l_whence = SEEK_SET;
    pending.l_start = 0x40000000;
    pending.l_len = 1;
    return ::fcntl(file, F_GETLK, &pending) == 0 && pending.l_type != F_UNLCK;
}

// A signal while a delete or an upgrade works, delivered at one point
// whatever the scheduling: while the command waits for the write lock that
// a reader holds (it is past its signal handling then). It stops waiting
// and before its commit, says so with the signal's status, and the
// database is as it was.
TEST(DatabaseRuns, ASignalStopsADeleteOrAnUpgradeWithNothingChanged) {
    const TempDir dir;
    const std::string fresh = imported(dir);
    ok({"run", "--save", fresh});
    execute(fresh, "PRAGMA journal_mode = DELETE");
    const std::string old = version_1_copy(dir, fresh);
    const std::string old_2 = older_copy(dir, fresh, 2);
    const auto unchanged = [](const std::string& database, int version) {
        return "interrupted: nothing changed; " + database + " stays at schema version " +
               std::to_string(version) + "\n";
    };
    const struct {
        const std::string& database;
        Args command;
        int signal;
        std::string message;
    } cases[] = {
        {fresh, {"runs", "--delete", "1"}, SIGTERM, "interrupted: nothing deleted\n"},
        {fresh, {"runs", "--delete", "1"}, SIGINT, "interrupted: nothing deleted\n"},
        {fresh, {"runs", "--delete", "1"}, SIGHUP, "interrupted: nothing deleted\n"},
        {old, {"runs", "--delete", "1"}, SIGINT, unchanged(old, 1)},
        {old, {"run", "--save"}, SIGUSR1, unchanged(old, 1)},
        {old, {"run", "--save"}, SIGALRM, unchanged(old, 1)},
        {old_2, {"runs", "--delete", "1"}, SIGINT, unchanged(old_2, 2)},
        {old_2, {"run", "--save", "--label", "x"}, SIGTERM, unchanged(old_2, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.front() + " " + c.database + " " + std::to_string(c.signal));
        const std::string before = test_support::read_file(c.database);
        const std::string out = dir.file("out");
        const std::string err = dir.file("err");
        int status = 0;
        const int probe = ::open(c.database.c_str(), O_RDONLY);
        ASSERT_GE(probe, 0);
        {
            standin::db::Connection reader{c.database, standin::db::Connection::Mode::ReadOnly};
            std::optional<standin::db::ReadTransaction> held{std::in_place, reader};
            standin::db::Statement count = reader.prepare("SELECT count(*) FROM runs");
            count.step();
            Args args = c.command;
            args.push_back(c.database);
            const int child = test_support::start_process(TALVO_CLI_PATH, args, out, err);
            ASSERT_GT(child, 0);
            bool waiting = false;
            for (int i = 0; i < 30000 && !waiting; ++i) {
                waiting = writer_waits(probe);
                if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds{1});
            }
            ASSERT_TRUE(waiting) << test_support::read_file(err);
            // The signal ends the wait: the reader holds on meanwhile.
            ASSERT_EQ(::kill(child, c.signal), 0);
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            count.reset();
            held.reset();
        }
        ::close(probe);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
        EXPECT_EQ(test_support::read_file(err), "talvo: " + c.message);
        EXPECT_EQ(test_support::read_file(out), "");
        EXPECT_EQ(test_support::read_file(c.database), before);
        ::unlink(out.c_str());
        ::unlink(err.c_str());
    }
}

// A signal raised as the first commit to a database file begins, on the
// connections this process opens meanwhile: the point where a delete or an
// upgrade no longer stops.
std::atomic<int> g_signal_at_commit{0};
std::string g_commit_file;

int raise_at_commit(void* connection) {
    const char* file = sqlite3_db_filename(static_cast<sqlite3*>(connection), "main");
    if (file == nullptr || g_commit_file != file) return 0;
    if (const int signal = g_signal_at_commit.exchange(0); signal != 0) ::raise(signal);
    return 0;  // the commit goes on
}

int add_commit_signal(sqlite3* connection, const char**, const sqlite3_api_routines*) {
    sqlite3_commit_hook(connection, &raise_at_commit, connection);
    return SQLITE_OK;
}

class SignalAtCommit {
public:
    SignalAtCommit(int signal, const std::string& database) {
        g_commit_file = std::filesystem::canonical(database).string();
        g_signal_at_commit = signal;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&add_commit_signal));
    }
    ~SignalAtCommit() {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&add_commit_signal));
        g_signal_at_commit = 0;
    }
    SignalAtCommit(const SignalAtCommit&) = delete;
    SignalAtCommit& operator=(const SignalAtCommit&) = delete;
};

// A signal once the commit has begun waits for it: the run is deleted, or
// the upgrade done, and the signal is left for the command to say so.
TEST(DatabaseRuns, ASignalOnceTheCommitHasBegunLeavesTheWorkDone) {
    namespace db = standin::db;
    const TempDir dir;
    const std::string fresh = imported(dir);
    ok({"run", "--save", fresh});
    const std::string olds[] = {version_1_copy(dir, fresh), older_copy(dir, fresh, 2)};
    {
        const db::InterruptionGuard guard{"never written\n"};
        const SignalAtCommit signal{SIGTERM, fresh};
        const auto connection = db::open_payroll_database(fresh, db::Connection::Mode::ReadWrite);
        EXPECT_EQ(db::delete_run(*connection, 1).run_id, 1);
        EXPECT_EQ(db::interruption_signal(), SIGTERM);
    }
    EXPECT_EQ(row_counts(fresh), "0,0,0,0");
    for (const std::string& old : olds) {
        SCOPED_TRACE(old);
        const db::InterruptionGuard guard{"never written\n"};
        {
            const SignalAtCommit signal{SIGINT, old};
            try {
                db::open_payroll_database(old, db::Connection::Mode::ReadWrite);
                ADD_FAILURE() << "no Interrupted";
            } catch (const db::Interrupted& stopped) {
                EXPECT_EQ(stopped.signal, SIGINT);
                EXPECT_EQ(std::string{stopped.what()},
                          "interrupted once the upgrade had begun its commit: " + old +
                              " is at schema version 3; nothing else was done");
            }
        }
        EXPECT_EQ(query_integer(old, "PRAGMA user_version"), 3);
        EXPECT_EQ(row_counts(old), "1,19,0,12");
    }
}

}  // namespace
}  // namespace talvo::testing
