// `talvo import --csv` and `talvo export --csv` end to end: the two ways in
// give one payroll, a payroll goes out to CSV and comes back unchanged, and
// each bad value is one message naming the file, the line and the column.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "run_process.h"
#include "standin/tables/csv_tables.h"

namespace talvo::testing {
namespace {

using test_support::ProcessResult;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using Args = std::vector<std::string>;

// The build passes the examples folder in as a macro. The constants below are built from one
// another as the program starts, and within one file that happens in the order of definition, so
// kExamples has to stay first.
const std::string kExamples = TALVO_EXAMPLES_DIR;
const std::string kPayroll = kExamples + "/payroll.json";
const std::string kLegacy = kExamples + "/parallel-run/legacy";
const Args kLegacyFormat{"--columns",     kLegacy + "/columns.csv",
                         "--date-format", "DD.MM.YYYY",
                         "--decimal",     ",",
                         "--thousands",   "."};

ProcessResult talvo(Args args) {
    return test_support::run_process(TALVO_CLI_PATH, args);
}

// The check is EXPECT, because a function that returns a value cannot use ASSERT. After a failed
// command the test therefore goes on with whatever was printed, and the first reported failure,
// which carries the command's error text, is the one to read.
std::string succeeded(const Args& args) {
    const ProcessResult result = talvo(args);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return result.out;
}

// Takes its first list by value, so a shared constant such as kLegacyFormat is copied and stays as
// it is. Nested calls keep the order: with(A, with(B, C)) gives the arguments of A, then B, then
// C.
Args with(Args args, const Args& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A folder `folder` made with each table (file name, text) written in it.
using Tables = std::vector<std::pair<std::string, std::string>>;
// The tables are written in the order given, and a name may come twice: the later text has to
// replace the earlier one. EachFaultNamesFileLineAndColumn relies on that to swap one sound table
// for a faulty one.
void write_tables(const std::string& folder, const Tables& tables) {
    std::filesystem::create_directory(folder);
    for (const auto& [name, text] : tables) write_file(folder + "/" + name, text);
}

// Every file of a folder, by name, with its bytes.
std::vector<std::pair<std::string, std::string>> files_of(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::directory_iterator{folder}) {
        files.emplace_back(entry.path().filename().string(), read_file(entry.path().string()));
    }
    // A directory is listed in no fixed order. Sorting by name lets two folders be compared with a
    // plain ==, where a missing, an extra or a changed file each makes them differ.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(CsvTables, BothWaysInAreOnePayroll) {
    const TempDir dir;
    // The run file in, out as tables, the tables in again.
    succeeded({"import", kPayroll, dir.file("from-json.db")});
    succeeded({"export", "--csv", dir.file("tables"), dir.file("from-json.db")});
    const ProcessResult imported =
        talvo({"import", "--csv", dir.file("tables"), dir.file("from-csv.db")});
    EXPECT_EQ(imported.exit_status, 0) << imported.err;
    // The whole line is compared, counts included, so a table that loses a row on its way shows up
    // here. No command in this test names a period or payroll type, so both codes are default, and
    // they have come through periods.csv and payroll_types.csv.
    EXPECT_EQ(imported.out, "imported " + dir.file("tables") + " into " + dir.file("from-csv.db") +
                                ": 12 loans, 4 concepts, 12 balances; period default, payroll "
                                "type default\n");
    const std::string run_file = succeeded({"export", dir.file("from-json.db")});
    EXPECT_EQ(succeeded({"export", dir.file("from-csv.db")}), run_file);
    write_file(dir.file("again.json"), run_file);
    // The result for the original file, to which the runs on the database and on the re-exported
    // file are held. The run command takes a run file or a database alike.
    const std::string settled = succeeded({"run", "--json", kPayroll});
    EXPECT_EQ(succeeded({"run", "--json", dir.file("from-csv.db")}), settled);
    EXPECT_EQ(succeeded({"run", "--json", dir.file("again.json")}), settled);

    // A legacy export with its own headings, dates and numbers reads to the
    // payroll its run file holds.
    const std::string march = dir.file("march.db");
    succeeded(with({"import", "--csv", kLegacy + "/march"}, with(kLegacyFormat, {march})));
    write_file(dir.file("march.json"), succeeded({"export", march}));
    EXPECT_EQ(succeeded({"run", "--json", march}),
              succeeded({"run", "--json", dir.file("march.json")}));
    EXPECT_EQ(succeeded({"run", "--json", march}), settled);  // the same loans as the example
    // and goes out again as the project's own tables, which read back alike.
    succeeded({"export", "--csv", dir.file("march"), march});
    // No format options this time: the export writes the headings, dates and numbers that the
    // import expects by default.
    succeeded({"import", "--csv", dir.file("march"), dir.file("march-again.db")});
    EXPECT_EQ(succeeded({"export", dir.file("march-again.db")}), succeeded({"export", march}));
}

// One path, in to a.db to out to b.db to again, carries texts that CSV readers and spreadsheets
// tend to change. The checks then look at both the CSV and the JSON form, since two matching
// errors on the way out and in would cancel each other.
TEST(CsvTables, AwkwardTextsGoOutAndComeBackUnchanged) {
    const TempDir dir;
    const std::string in = dir.file("in");
    // The awkward spots are a code and a loan field that start with an equals sign, a negative
    // zero and 1e-07, a comma and doubled quotes in a setting, blanks at both ends, a line break
    // inside a quoted value, a concept with a semicolon, the leading zeros of 0007 and empty
    // fields. '@x begins with an apostrophe before an at sign, which the reader takes off, while '
    // E-2' begins with one that has to stay.
    write_tables(
        in, {{"periods.csv",
              "code,GLO:ANO,GLO:MES,CPR:F_Ini,CPR:F_Fin\n2024-03,2024,03,2024-03-01,2024-03-31\n"
              "\"=1+1\",2024,04,,\n"},
             {"payroll_types.csv", "code,TNM:Fct_Den,TNM:Fct_Num,TNM:Dias\nm,-0,1e-07,30\n"},
             {"settings.csv",
              "name,value\nMSP:DEBUGTALVO,0\n\"a, b\",\"say \"\"hi\"\"\"\n'@x,\" padded \"\n"},
             {"concept_settings.csv", "concept,name,value\nPRES,MSP:NPer,\"12\n13\"\n"},
             {"concepts.csv",
              "CMP:CONCEPTO,CMP:CPTO_I,CMP:Vlr_I_Exc,CMP:CPTO_C,CMP:Vlr_Minimo\nPRES,INT,,,\n"
              "\"-X;\",,0.1,,1234567.89\n"},
             {"balances.csv", "loan,concept,balance\n0007,PRES,100.25\n"},
             {"loans.csv",
              "concept,MSP:EMPLEADO,MSP:PRESTAMO,MSP:F_Prestamo,MSP:Per_I,MSP:Cuota\n"
              "PRES,\"=cmd|' /C calc'!A0\",0007,2024-02-29,-5,50000\n"
              "\"-X;\",' E-2',\"\"\"quoted\"\"\",,,\n"}});
    succeeded({"import", "--csv", in, dir.file("a.db")});
    succeeded({"export", "--csv", dir.file("out"), dir.file("a.db")});
    succeeded({"import", "--csv", dir.file("out"), dir.file("b.db")});
    succeeded({"export", "--csv", dir.file("again"), dir.file("b.db")});
    // The second export is compared with the first, not with the input: the input tables hold some
    // of the columns, in quoting of their own, while an export writes its full set of columns.
    EXPECT_EQ(files_of(dir.file("again")), files_of(dir.file("out")));
    EXPECT_EQ(succeeded({"export", "--period", "=1+1", "--payroll-type", "m", dir.file("b.db")}),
              succeeded({"export", "--period", "=1+1", "--payroll-type", "m", dir.file("a.db")}));

    const std::string loans = read_file(dir.file("out") + "/loans.csv");
    // The formula kept as text, the leading zeros and the blank kept, -0 and
    // a tiny real as they were.
    EXPECT_NE(loans.find("PRES,'=cmd|' /C calc'!A0,0007,2024-02-29,"), std::string::npos) << loans;
    // The concept starts with a minus sign and gets the apostrophe, and its semicolon puts it in
    // quotes. The employee already starts with an apostrophe and gets no second one. The quotes
    // around the loan's text belong to it, hence they are doubled inside an outer pair.
    EXPECT_NE(loans.find("\"'-X;\",' E-2',\"\"\"quoted\"\"\","), std::string::npos) << loans;
    EXPECT_EQ(read_file(dir.file("out") + "/payroll_types.csv"),
              "code,TNM:Fct_Den,TNM:Fct_Num,TNM:Dias\nm,-0,1e-07,30\n");
    const std::string run_file =
        succeeded({"export", "--period", "2024-03", "--payroll-type", "m", dir.file("b.db")});
    EXPECT_NE(run_file.find("\"MSP:EMPLEADO\": \"=cmd|' /C calc'!A0\""), std::string::npos)
        << run_file;
    EXPECT_NE(run_file.find("\"a, b\": \"say \\\"hi\\\"\""), std::string::npos) << run_file;
    EXPECT_NE(run_file.find("\"@x\": \" padded \""), std::string::npos) << run_file;
}

// A balances file of `rows` pairs L-0, L-1, ... with concept PRES.
std::string balances_of(int rows) {
    std::string text = "loan,concept,balance\n";
    for (int i = 0; i < rows; ++i) text += "L-" + std::to_string(i) + ",PRES,1\n";
    return text;
}

TEST(CsvTables, EachFaultNamesFileLineAndColumn) {
    const struct {
        const char* file;
        std::string text;  // the file as it is instead
        Args options;
        std::string error;  // after the folder's path
    } cases[] = {
        {"loans.csv",
         "concept,MSP:PRESTAMO\nPRES," + std::string(57, 'x') + "\n",
         {},
         "/loans.csv:2: column 2 (MSP:PRESTAMO): text of 57 bytes does not fit its room of 56"},
        {"loans.csv",
         "concept,MSP:F_Ult_Int\nPRES,2023-02-29\n",
         {},
         "/loans.csv:2: column 2 (MSP:F_Ult_Int): \"2023-02-29\" is not a calendar date in the "
         "format"},
        {"loans.csv",
         "concept,MSP:F_Ult_Int\nPRES,2024-02-29\n",
         {"--date-format", "DD.MM.YYYY"},
         "/loans.csv:2: column 2 (MSP:F_Ult_Int): \"2024-02-29\" is not a calendar date in the "
         "format"},
        {"loans.csv",
         "concept,MSP:Per_I\nPRES,2147483648\n",
         {},
         "/loans.csv:2: column 2 (MSP:Per_I): expected an integer within 32 bits, found "
         "\"2147483648\""},
        {"loans.csv",
         "concept,MSP:Per_I\nPRES,30.5\n",
         {},
         "/loans.csv:2: column 2 (MSP:Per_I): expected an integer within 32 bits, found \"30.5\""},
        {"loans.csv",
         "concept,MSP:Per_I\nPRES,+-5\n",
         {},
         "/loans.csv:2: column 2 (MSP:Per_I): expected an integer within 32 bits, found \"+-5\""},
        {"loans.csv",
         "concept;MSP:Cuota\nPRES;1.234,5\n",
         {},
         "/loans.csv:2: column 2 (MSP:Cuota): a decimal comma and a point: \"1.234,5\""},
        {"loans.csv",
         "concept,MSP:Cuota\nPRES,12x\n",
         {},
         "/loans.csv:2: column 2 (MSP:Cuota): not a number: \"12x\""},
        {"loans.csv",
         "concept,MSP:PRESTAMO\nPRES,L-1\nNONE,L-2\n",
         {},
         "/loans.csv:3: column 1 (concept): no concept \"NONE\" in concepts.csv"},
        {"loans.csv",
         "concept,MSP:Cuotaa\nPRES,1\n",
         {},
         "/loans.csv:1: column 2: \"msp:cuotaa\" is no column of this file"},
        {"loans.csv",
         "MSP:PRESTAMO,MSP:EMPLEADO\nL-1,E-1\n",
         {},
         "/loans.csv:1: no \"concept\" column (the header has \"msp:prestamo\", \"msp:empleado\")"},
        {"concepts.csv",
         "CMP:CONCEPTO,CMP:CPTO_I\nPRES,INT\nPRES,\n",
         {},
         "/concepts.csv:3: column 1 (CMP:CONCEPTO): the concept \"PRES\" twice"},
        {"balances.csv",
         "loan,concept,balance\nL-1,PRES,1\nL-1,PRES,2\n",
         {},
         "/balances.csv:3: column 1 (loan): the balance of loan \"L-1\", concept \"PRES\" twice"},
        // Twice in one batch of rows written together, and far apart.
        {"balances.csv",
         balances_of(100) + "L-70,PRES,2\nL-1,PRES,1\n",
         {},
         "/balances.csv:102: column 1 (loan): the balance of loan \"L-70\", concept \"PRES\" "
         "twice"},
        {"balances.csv",
         balances_of(3000) + "L-2,PRES,2\n",
         {},
         "/balances.csv:3002: column 1 (loan): the balance of loan \"L-2\", concept \"PRES\" "
         "twice"},
        {"balances.csv",
         "loan,concept,balance\nL-1,PRES,\n",
         {},
         "/balances.csv:2: column 3 (balance): no number"},
        {"settings.csv",
         "name,value\nA,1\nA,2\n",
         {},
         "/settings.csv:3: column 1 (name): the setting \"A\" twice"},
        {"periods.csv",
         "code,GLO:ANO\nP,2024\nP,2025\n",
         {},
         "/periods.csv:3: column 1 (code): \"P\" twice"},
        {"periods.csv", "code,GLO:ANO\n", {}, "/periods.csv: no period"},
        {"periods.csv",
         "code,GLO:MES\nP," + std::string(32, '1') + "\n",
         {},
         "/periods.csv:2: column 2 (GLO:MES): text of 32 bytes does not fit its room of 31"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const TempDir dir;
        const std::string folder = dir.file("tables");
        // Four sound tables, then the case's own. It replaces the one of the same name, or joins
        // them when it is balances.csv or settings.csv, which an import can do without.
        write_tables(folder, {{"periods.csv", "code,GLO:ANO\nP,2024\n"},
                              {"payroll_types.csv", "code,TNM:Dias\nT,30\n"},
                              {"concepts.csv", "CMP:CONCEPTO,CMP:CPTO_I\nPRES,INT\n"},
                              {"loans.csv", "concept,MSP:PRESTAMO\nPRES,L-1\n"},
                              {c.file, c.text}});
        const ProcessResult result =
            talvo(with(with({"import", "--csv", folder}, c.options), {dir.file("pay.db")}));
        EXPECT_EQ(result.exit_status, 2) << result.out;
        // Equality and not a search: a second message or a stray line would fail too.
        EXPECT_EQ(result.err, "talvo: " + folder + c.error + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("pay.db")));
        EXPECT_EQ(result.out, "");
    }
    const TempDir dir;
    const ProcessResult missing = talvo({"import", "--csv", dir.path(), dir.file("pay.db")});
    EXPECT_EQ(missing.exit_status, 2);
    EXPECT_EQ(missing.err,
              "talvo: " + dir.file("periods.csv") + ": cannot read: No such file or directory\n");
}

TEST(CsvTables, CommandLineTrouble) {
    const TempDir dir;
    const std::string database = dir.file("loans.csv");  // a database by a table's name
    succeeded({"import", kPayroll, database});
    const std::string tables = dir.file("tables");
    succeeded({"export", "--csv", tables, database});
    // Status 2 marks a command or an input that is refused, 1 an operation that the system failed,
    // here a folder that cannot be made under /proc.
    const struct {
        Args args;
        int status;
        std::string error;
    } cases[] = {
        {{"export", "--csv", dir.path(), database},
         2,
         dir.path() + "/loans.csv: is the database (" + database +
             "); name another folder for --csv"},
        {{"export", "--csv", "/proc/none/x", database},
         1,
         "/proc/none/x: cannot make the folder: No such file or directory"},
        {{"export", "--csv", tables, "--period", "default", database},
         2,
         "--csv writes every period and payroll type; --period and --payroll-type choose one "
         "for a run file"},
        {{"export", "--date-format", "DD.MM.YYYY", database}, 2, "--date-format belongs to --csv"},
        {{"import", "--csv", tables, kPayroll, dir.file("new.db")},
         2,
         "--csv DIR takes the database alone, no run file"},
        {{"import", "--csv", tables, "--period", "P", dir.file("new.db")},
         2,
         "--period and --payroll-type are the codes of periods.csv and payroll_types.csv with "
         "--csv"},
        {{"import", "--date-format", "YYYYMMDD", kPayroll, dir.file("new.db")},
         2,
         "--columns, --date-format, --decimal and --thousands belong to --csv"},
        {{"import", "--csv", kPayroll, dir.file("new.db")},
         2,
         kPayroll + ": not a folder of CSV files"},
        {{"import", "--csv", dir.file("none"), dir.file("new.db")},
         2,
         dir.file("none") + ": cannot read: No such file or directory"},
        {{"import", "--csv", tables, database},
         2,
         database + ": exists already; a new database is not written over a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        const ProcessResult result = talvo(c.args);
        EXPECT_EQ(result.exit_status, c.status) << result.out;
        EXPECT_EQ(result.err, "talvo: " + c.error + "\n");
    }
    // The cases share new.db and none may have made it. The check of periods.csv after it belongs
    // to the first case: the clash with loans.csv has to be noticed before any table is written,
    // not on reaching that one.
    EXPECT_FALSE(std::filesystem::exists(dir.file("new.db")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("periods.csv")));
}

// An export that fails midway (here a file-size limit reached at a large
// table, after the small ones are written) leaves every table of an earlier
// export in the folder as it was, none of them replaced by this export's.
TEST(CsvTables, AnExportThatFailsLeavesTheFolderAsItWas) {
    const TempDir dir;
    const std::string tables = dir.file("tables");
    succeeded({"import", kPayroll, dir.file("small.db")});
    succeeded({"export", "--csv", tables, dir.file("small.db")});
    const auto before = files_of(tables);
    const std::string large = dir.file("large.db");
    succeeded({"generate", "--loans", "3000", large});
    // 50 KiB: room for the database's shared memory (32 KiB) and the small
    // tables, not for the loans or their balances.
    const ProcessResult result =
        test_support::run_process("/bin/sh",
                                  {"-c", "ulimit -f 100 && exec \"$0\" \"$@\"", TALVO_CLI_PATH,
                                   "export", "--csv", tables, large},
                                  "/dev/null", "/dev/null");
    EXPECT_EQ(result.exit_status, 1);
    // Passing the limit raises SIGXFSZ, which by default ends the process. The message can only
    // appear when the write comes back with an error instead, so this line also holds the command
    // to surviving the signal.
    EXPECT_NE(result.err.find(": cannot write: File too large"), std::string::npos) << result.err;
    EXPECT_EQ(files_of(tables), before);  // no partial file left either
    // Into a folder it makes (two deep): neither is left behind.
    const ProcessResult fresh =
        test_support::run_process("/bin/sh",
                                  {"-c", "ulimit -f 100 && exec \"$0\" \"$@\"", TALVO_CLI_PATH,
                                   "export", "--csv", dir.file("new/tables"), large},
                                  "/dev/null", "/dev/null");
    EXPECT_EQ(fresh.exit_status, 1);
    // Looks at the outer folder, which covers the one inside it: folders made for a failed export
    // are removed at both levels.
    EXPECT_FALSE(std::filesystem::exists(dir.file("new"))) << fresh.err;
}

// A table a spreadsheet keeps as one column (the codes alone) reads.
TEST(CsvTables, ATableOfOneColumnReads) {
    const TempDir dir;
    const std::string in = dir.file("in");
    // The header has no separator in it, so nothing there tells which one the file uses. The
    // quoted comma in the second period's code is data and must not split it.
    write_tables(in, {{"periods.csv", "code\n2024-03\n\"2024,04\"\n"},
                      {"payroll_types.csv", "code\nmensual\n"},
                      {"concepts.csv", "CMP:CONCEPTO\nPRES\n"},
                      {"loans.csv", "concept\nPRES\n"}});
    EXPECT_EQ(succeeded({"import", "--csv", in, dir.file("a.db")}),
              "imported " + in + " into " + dir.file("a.db") +
                  ": 1 loans, 1 concepts, 0 balances; period 2024-03, 2024,04, payroll type "
                  "mensual\n");
    succeeded({"export", "--csv", dir.file("out"), dir.file("a.db")});
    EXPECT_EQ(read_file(dir.file("out") + "/payroll_types.csv"),
              "code,TNM:Fct_Den,TNM:Fct_Num,TNM:Dias\nmensual,0,0,0\n");
}

TEST(CsvTables, DatesInEachFormat) {
    using standin::tables::DateFormat;
    // Widths are fixed and each place takes a digit: 1.3.2024 lacks its zeros, 2024031 has seven
    // digits and 2024+301 a sign in the month's place. The calendar is checked too, so 29 February
    // passes in 2024 and not in 2023, and day 00 and year 0000 are refused.
    const struct {
        const char* text;
        DateFormat format;
        const char* iso;  // nullptr: refused
    } cases[] = {
        {"29.02.2024", DateFormat::DayMonthYearDots, "2024-02-29"},
        {"31/12/1999", DateFormat::DayMonthYearSlashes, "1999-12-31"},
        {"20240301", DateFormat::Compact, "2024-03-01"},
        {"2024-03-01", DateFormat::Iso, "2024-03-01"},
        {"29.02.2023", DateFormat::DayMonthYearDots, nullptr},
        {"31/04/2024", DateFormat::DayMonthYearSlashes, nullptr},
        {"2024-03-01", DateFormat::DayMonthYearDots, nullptr},
        {"1.3.2024", DateFormat::DayMonthYearDots, nullptr},
        {"00.03.2024", DateFormat::DayMonthYearDots, nullptr},
        {"01.03.0000", DateFormat::DayMonthYearDots, nullptr},
        {"2024031", DateFormat::Compact, nullptr},
        {"2024+301", DateFormat::Compact, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto date = standin::tables::read_date(c.text, c.format);
        // ASSERT, because the comparisons below would otherwise be made with a null iso when a
        // date is wrongly accepted.
        ASSERT_EQ(date.has_value(), c.iso != nullptr);
        if (!date) continue;
        // The ISO form shows that day and month were not swapped; writing in the case's own format
        // must then give back the very text that was read.
        EXPECT_EQ(standin::tables::written_date(*date, DateFormat::Iso), c.iso);
        EXPECT_EQ(standin::tables::written_date(*date, c.format), c.text);
    }
}

}  // namespace
}  // namespace talvo::testing
