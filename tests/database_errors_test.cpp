// A database that cannot be settled as it is: one clear message, exit 2,
// nothing on standard output and nothing written to the database, whether
// the run reads, saves or exports it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "database_support.h"
#include "run_process.h"
#include "standin/db/sqlite.h"
#include "talvo_command.h"

namespace talvo::testing {
namespace {

using test_support::ProcessResult;
using test_support::TempDir;
using Args = std::vector<std::string>;

// Read as text by `import` and, in one case below, passed straight to `run`. Its loans take
// positions 1 to 12, so a fault put at position 12 sits in the last loan, behind eleven good ones.
const std::string kRunFile = TALVO_EXAMPLES_DIR "/payroll.json";  // 12 loans

using test_support::talvo;

// Holds a failed run to one line: the text must begin with the program's prefix, and its first
// newline must also be its last character. On an empty text both sides of the newline comparison
// are npos and agree, so it is the prefix check that fails there. The default status 2 stands for
// unusable input; a lock that outlasts the wait passes 1.
void expect_one_message(const ProcessResult& result, const std::string& mention,
                        int exit_status = 2) {
    EXPECT_EQ(result.exit_status, exit_status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("talvo: ", 0), 0u) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_NE(result.err.find(mention), std::string::npos) << result.err;
}

// Returns a value, so it cannot use ASSERT: a failed import is recorded, yet the caller still gets
// the path and goes on.
std::string imported(const TempDir& dir) {
    const std::string database = dir.file("pay.db");
    EXPECT_EQ(talvo({"import", kRunFile, database}).exit_status, 0);
    return database;
}

TEST(DatabaseErrors, EachFaultIsOneMessageAndNothingWritten) {
    const struct {
        const char* fault;  // SQL that breaks the database
        Args options;
        const char* mention;
        bool results_tables = true;  // still there to check
    } cases[] = {
        {"PRAGMA user_version = 4",
         {},
         "schema version 4; this program reads version 3 (and upgrades versions 1 to 2)"},
        {"PRAGMA user_version = 0", {}, "not a payroll database (no schema version)"},
        // A cycle register's schema version is 3 as well.
        {"PRAGMA application_id = 1413698119",
         {},
         "not a payroll database (its application id marks another kind, such as a cycle "
         "register)"},
        {"DROP TABLE balances", {}, "missing table balances"},
        {"DROP TABLE postings", {}, "missing table postings", false},
        {"ALTER TABLE loans DROP COLUMN cuota", {}, "table loans has no column cuota"},
        {"UPDATE loans SET concept = 'NOPE' WHERE position = 12",
         {},
         "loans, position 12, concept: \"NOPE\" matches no concepto of concepts"},
        {"", {"--period", "1999-01"}, "no period \"1999-01\" in periods; it holds \"default\"\n"},
        {"",
         {"--payroll-type", "weekly"},
         "no payroll-type \"weekly\" in payroll_types; it holds \"default\"\n"},
        {"INSERT INTO periods (code) VALUES ('2024-01'), ('2024-02'), ('2024-03'), ('2024-04'), "
         "('2024-05'), ('2024-06')",
         {"--period", "2024-3"},
         "no period \"2024-3\" in periods; it holds \"2024-01\", \"2024-02\", \"2024-03\", "
         "\"2024-04\", \"2024-05\" and 2 more\n"},
        {"DELETE FROM periods",
         {"--period", "2024-03"},
         "no period \"2024-03\" in periods, which is empty\n"},
        {"INSERT INTO periods (code) VALUES ('other')",
         {},
         "periods holds more than one row; choose one with --period (\"default\", \"other\")\n"},
        {"DELETE FROM payroll_types", {}, "table payroll_types is empty"},
        {"UPDATE loans SET prestamo = printf('%.60c', 'x') WHERE position = 11",
         {},
         "loans, position 11, prestamo: text of 60 bytes does not fit its room of 56"},
        {"UPDATE loans SET per_i = 4294967296 WHERE position = 10",
         {},
         "loans, position 10, per_i: 4294967296 is outside the 32-bit signed range"},
        {"UPDATE loans SET cuota = 'much' WHERE position = 9",
         {},
         "loans, position 9, cuota: expected a number, found a text"},
        {"UPDATE loans SET f_ult_int = '2023-02-29' WHERE position = 8",
         {},
         "loans, position 8, f_ult_int: \"2023-02-29\" is not a calendar date"},
        // A user's table without the schema's UNIQUE.
        {"CREATE TABLE copy AS SELECT * FROM concepts; DROP TABLE concepts; "
         "ALTER TABLE copy RENAME TO concepts; "
         "UPDATE concepts SET concepto = 'PRES' WHERE position = 2",
         {},
         "concepts, position 2, concepto: \"PRES\" is the code of another concept too"},
        {"UPDATE balances SET balance = 'x' WHERE position = 12",
         {},
         "balances, position 12, balance: expected a number"},
        {"UPDATE settings SET value = x'00' WHERE name = 'MSP:TpCalcInt'",
         {},
         "settings, position 2, value: expected a text, found a blob"},
        // A code of another storage class is found, and refused, not taken
        // for a period of zeros.
        {"PRAGMA ignore_check_constraints = ON; UPDATE periods SET code = CAST(code AS BLOB)",
         {},
         "periods, position 1, code: expected a text, found a blob"},
        {"PRAGMA ignore_check_constraints = ON; UPDATE periods SET code = CAST(code AS BLOB)",
         {"--period", "default"},
         "periods, position 1, code: expected a text, found a blob"},
        {"PRAGMA ignore_check_constraints = ON; "
         "UPDATE payroll_types SET code = CAST(code AS BLOB)",
         {"--payroll-type", "default"},
         "payroll_types, position 1, code: expected a text, found a blob"},
        // Texts within the rooms a run file allows them.
        {"UPDATE periods SET glo_ano = printf('%.44c', '2')",
         {},
         "periods, position 1, glo_ano: text of 44 bytes does not fit its room of 31"},
        {"UPDATE settings SET value = printf('%.1100c', '1') WHERE name = 'MSP:TpCalcInt'",
         {},
         "settings, position 2, value: text of 1100 bytes does not fit its room of 1023"},
        {"UPDATE concept_settings SET value = printf('%.1024c', 'A') WHERE rowid = 1",
         {},
         "concept_settings, position 1, value: text of 1024 bytes does not fit its room of 1023"},
        // What a run file cannot hold either, so that export writes no run
        // file that run refuses: a text with a NUL (the host would read it
        // cut), bytes that are not UTF-8, a balance given twice, a position
        // of two loans.
        {"UPDATE loans SET prestamo = 'P-0002' || char(0) || 'X' WHERE position = 2",
         {},
         "loans, position 2, prestamo: text holds a NUL at byte 7"},
        {"UPDATE settings SET value = '1' || char(0) WHERE name = 'MSP:TpCalcInt'",
         {},
         "settings, position 2, value: text holds a NUL at byte 2"},
        {"UPDATE loans SET empleado = CAST(x'45ff' AS TEXT) WHERE position = 3",
         {},
         "loans, position 3, empleado: \"E\\xff\" is not UTF-8 (byte 2)"},
        {"UPDATE concepts SET cpto_i = CAST(x'c3' AS TEXT) WHERE position = 1",
         {},
         "concepts, position 1, cpto_i: \"\\xc3\" is not UTF-8 (byte 1)"},
        {"CREATE TABLE copy AS SELECT * FROM balances; DROP TABLE balances; "
         "ALTER TABLE copy RENAME TO balances; "
         "INSERT INTO balances SELECT 100, loan, concept, 1 FROM balances WHERE position = 3",
         {},
         "balances, position 100, concept: loan \"P-0003\" with concept \"PRES\" is given "
         "already at position 3"},
        {"ALTER TABLE loans RENAME TO loan_rows; "
         "CREATE VIEW loans AS SELECT * FROM loan_rows UNION ALL SELECT * FROM loan_rows",
         {},
         "loans, position 1, position: the position of another loan too"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const TempDir dir;
        const std::string database = imported(dir);
        if (*c.fault != '\0') execute(database, c.fault);
        const std::string before = test_support::read_file(database);
        for (const Args& command : {Args{"run"}, Args{"run", "--save"}, Args{"export"}}) {
            SCOPED_TRACE(command.back());
            Args args = command;
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.push_back(database);
            expect_one_message(talvo(args), c.mention);
        }
        if (c.results_tables) {
            EXPECT_EQ(query_integer(database,
                                    "SELECT (SELECT count(*) FROM runs) + "
                                    "(SELECT count(*) FROM postings) + "
                                    "(SELECT count(*) FROM loan_results)"),
                      0);
        }
        EXPECT_EQ(test_support::read_file(database), before);
    }
}

// A text with a NUL in a run file is refused by import as by run, with no
// database made: it was stored cut at the NUL, another loan number.
TEST(DatabaseErrors, ImportRefusesATextHoldingANul) {
    const TempDir dir;
    std::string text = test_support::read_file(kRunFile);
    const std::string number = "\"MSP:PRESTAMO\": \"P-0002\"";
    const std::size_t at = text.find(number);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, number.size(), "\"MSP:PRESTAMO\": \"P-0002\\u0000X\"");
    const std::string run_file = dir.file("nul.json");
    test_support::write_file(run_file, text);
    expect_one_message(talvo({"import", run_file, dir.file("pay.db")}),
                       "nul.json: loans[1].MSP:PRESTAMO: text holds a NUL at byte 7");
    EXPECT_EQ(test_support::files_in(dir.path()), std::vector<std::string>{"nul.json"});
}

TEST(DatabaseErrors, AFileThatIsNoDatabaseIsNeverOpenedAsOne) {
    const TempDir dir;
    const std::string text = dir.file("pay.db");
    test_support::write_file(text, "SQLite format 2\nnot really\n");
    expect_one_message(talvo({"export", text}), "pay.db: not an SQLite database");
    // `run` takes it for what its content is: a run file, which it is not.
    expect_one_message(talvo({"run", text}), "pay.db: line 1");
    expect_one_message(
        talvo({"run", "--save", kRunFile}),
        "payroll.json: not a database; --save, --period and --payroll-type need one");
    // A database that is not there is told as every missing input is, not in
    // SQLite's words ("cannot open: unable to open database file").
    for (const Args& command :
         {Args{"runs"}, Args{"runs", "--delete", "1"}, Args{"results"}, Args{"export"}}) {
        SCOPED_TRACE(command.front() + " " + command.back());
        Args args = command;
        args.push_back(dir.file("missing.db"));
        expect_one_message(talvo(args), "missing.db: cannot read: no such file or directory");
    }
    EXPECT_EQ(test_support::read_file(text), "SQLite format 2\nnot really\n");
}

// A directory or a FIFO given as the database is refused before it is
// opened: a FIFO blocked every reading command for good, and a directory
// gave only "disk I/O error".
TEST(DatabaseErrors, WhatIsNotARegularFileIsRefusedAsADatabase) {
    const TempDir dir;
    const std::string folder = dir.file("folder.db");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string fifo = dir.file("fifo.db");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open with bytes in it, so that a command that opens and reads it
    // anyway fails with another message instead of waiting.
    const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(held, 0);
    const std::string junk(4096, 'x');
    ASSERT_EQ(::write(held, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    const struct {
        const std::string& path;
        const char* what;
    } targets[] = {{folder, ": a directory, not a database file"},
                   {fifo, ": a FIFO, not a database file"}};
    for (const auto& target : targets) {
        for (const Args& command :
             {Args{"runs"}, Args{"runs", "--delete", "1"}, Args{"export"}, Args{"results"}}) {
            SCOPED_TRACE(target.path + " " + command.front() + " " + command.back());
            Args args = command;
            args.push_back(target.path);
            expect_one_message(talvo(args), target.path + target.what);
        }
    }
    ::close(held);
}

// What SQLite says in its own words ("attempt to write a readonly
// database", "database or disk is full") is said as what it is.
TEST(DatabaseErrors, AHotJournalAndRunIdsUsedUpAreNamed) {
    const TempDir dir;
    const std::string database = imported(dir);
    execute(database, "PRAGMA journal_mode = DELETE");
    // A copy taken while a write is under way, as a crash leaves it.
    const std::string crashed = dir.file("crashed.db");
    {
        standin::db::Connection writing{database, standin::db::Connection::Mode::ReadWrite};
        writing.exec("PRAGMA cache_size = 1");
        const standin::db::Transaction transaction{writing};
        writing.exec("UPDATE loans SET cuota = cuota + 1; UPDATE balances SET balance = 0");
        std::filesystem::copy_file(database, crashed);
        std::filesystem::copy_file(database + "-journal", crashed + "-journal");
    }
    for (const Args& command : {Args{"runs"}, Args{"export"}, Args{"run"}}) {
        SCOPED_TRACE(command.front());
        Args args = command;
        args.push_back(crashed);
        expect_one_message(talvo(args), crashed + ": cannot read: " + crashed +
                                            "-journal is left from a write that did not finish");
    }
    EXPECT_EQ(talvo({"run", "--save", database}).exit_status, 0);
    execute(database, "UPDATE sqlite_sequence SET seq = 9223372036854775807 WHERE name = 'runs'");
    expect_one_message(talvo({"run", "--save", database}),
                       database +
                           ": cannot add the run to runs: the run ids are used up (run "
                           "9223372036854775807, the highest there can be, was given "
                           "already)");
    EXPECT_EQ(query_integer(database, "SELECT count(*) FROM runs"), 1);
}

// Import looks for a database's header in a regular file only: the first
// bytes of a pipe, taken to look, would be gone for the import (which then
// waited for a writer that had finished).
TEST(DatabaseErrors, ImportReadsARunFileFromAPipeAsItIs) {
    const TempDir dir;
    const std::string pipe = dir.file("run.json");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::thread writer{[&] {
        std::ofstream out{pipe, std::ios::binary};
        out << test_support::read_file(kRunFile);
    }};
    const ProcessResult result = talvo({"import", pipe, dir.file("pay.db")});
    writer.join();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(
        result.out.rfind("imported " + pipe + " into " + dir.file("pay.db") + ": 12 loans", 0), 0u)
        << result.out;
}

TEST(DatabaseErrors, ExportWritesNoHalfFileForAFaultFarIntoTheLoans) {
    const TempDir dir;
    const std::string database = dir.file("many.db");
    ASSERT_EQ(talvo({"generate", "--loans", "3000", database}).exit_status, 0);
    // 2998 good loans come before this one. The empty standard output that the helper demands
    // therefore shows that export prints nothing until it has read past them.
    execute(database, "UPDATE loans SET i = 'high' WHERE position = 2999");
    expect_one_message(talvo({"export", database}),
                       "loans, position 2999, i: expected a number, found a text");
}

TEST(DatabaseErrors, ALockedDatabaseIsWaitedForAndThenGivenUp) {
    const TempDir dir;
    const std::string database = imported(dir);
    {
        // Both objects live to the end of this block and are destroyed in reverse order, the
        // transaction before its connection. The save after the block succeeds only because the
        // lock is gone by then.
        standin::db::Connection writer{database, standin::db::Connection::Mode::ReadWrite};
        const standin::db::Transaction held{writer};
        // An operational failure, not a usage error.
        expect_one_message(talvo({"run", "--save", database}),
                           "pay.db: the database is locked by another connection; gave up after "
                           "waiting 5.0 s",
                           1);
        // Reading needs no write lock.
        EXPECT_EQ(talvo({"run", database}).exit_status, 0);
    }
    // Counted before the next save, which does add a run.
    EXPECT_EQ(query_integer(database, "SELECT count(*) FROM runs"), 0);
    EXPECT_EQ(talvo({"run", "--save", database}).exit_status, 0);
}

// With a rollback journal a reader blocks the writer for as long as it
// reads; a save asked for the lock again at each spill of its cache, each
// time for the whole wait, and so stalled for as long as the reader lasted.
// Now it waits once, and gives up while the reader still reads.
TEST(DatabaseErrors, AReaderOfARollbackJournalDatabaseIsWaitedForOnce) {
    namespace db = standin::db;
    const TempDir dir;
    const std::string database = dir.file("journal.db");
    // A cache spills only when a save outgrows it, which the 12 loans of the run file would hardly
    // cause.
    ASSERT_EQ(talvo({"generate", "--loans", "50000", database}).exit_status, 0);
    // Under a write-ahead log a reader does not block a writer, and the case would not arise.
    // Leaving that mode is recorded in the file, so the connections opened later follow it.
    execute(database, "PRAGMA journal_mode = DELETE");

    // Guards `reading` and `done`, through which the two threads keep order: the save starts once
    // the reader reads, and the reader stops once the save has ended.
    std::mutex mutex;
    std::condition_variable changed;
    bool reading = false;
    bool done = false;
    std::thread reader{[&] {
        db::Connection connection{database, db::Connection::Mode::ReadOnly};
        const db::ReadTransaction snapshot{connection};
        db::Statement count = connection.prepare("SELECT count(*) FROM loans");
        // A deferred SQLite transaction takes its shared lock at the first read, so the step must
        // come before `reading` is announced. The snapshot then keeps the lock during the wait
        // below.
        count.step();
        std::unique_lock lock{mutex};
        reading = true;
        changed.notify_all();
        // Sixty seconds is far beyond the 5.0 s a save may wait, and still ends the test if the
        // save hangs. In that case `reading` turns false before the save returns, and the check on
        // `still_reading` fails.
        changed.wait_for(lock, std::chrono::seconds{60}, [&] { return done; });
        reading = false;
    }};
    {
        std::unique_lock lock{mutex};
        changed.wait(lock, [&] { return reading; });
    }
    // Runs without the mutex, so that the reader can wake at its time limit and clear `reading`.
    const ProcessResult saved = talvo({"run", "--save", database});
    bool still_reading = false;
    {
        const std::lock_guard lock{mutex};
        // Sampled before `done` is set and under the same lock; otherwise the reader could finish
        // in between and look as if it had ended first.
        still_reading = reading;
        done = true;
    }
    changed.notify_all();
    // Joined ahead of the checks, since destroying a thread that is still joinable terminates the
    // program.
    reader.join();
    EXPECT_TRUE(still_reading) << "the save waited for the reader to end";
    expect_one_message(saved,
                       "journal.db: the database is locked by another connection; gave up after "
                       "waiting 5.0 s",
                       1);
    EXPECT_EQ(query_integer(database, "SELECT count(*) FROM runs"), 0);
}

}  // namespace
}  // namespace talvo::testing
