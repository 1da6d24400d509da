// `talvo results` and `talvo compare` end to end: every source on either
// side, the round trip through the results CSV, the outputs, the exit
// statuses, and explanations checked against a run traced throughout.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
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

using Json = nlohmann::json;
using test_support::ProcessResult;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using Args = std::vector<std::string>;

// TALVO_EXAMPLES_DIR has to be defined as a string literal when this file is compiled. The two
// paths below are built from this string, and globals of one source file are initialised from top
// to bottom, so it must stay above them.
const std::string kExamples = TALVO_EXAMPLES_DIR;
const std::string kPayroll = kExamples + "/payroll.json";
const std::string kParallel = kExamples + "/parallel-run";

using test_support::talvo;

// Runs a command that is expected to exit 0 and returns its standard output. EXPECT_EQ does not
// stop the caller: after a failure the output is still returned, so later checks may fail too, and
// the first message, with the command's standard error, is the one to read.
std::string succeeded(const Args& args) {
    const ProcessResult result = talvo(args);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return result.out;
}

// The example payroll imported and settled once: run 1.
std::string saved_database(const TempDir& dir, const std::string& name = "pay.db") {
    // The name keeps two databases in one directory apart. Import has to come before the saved
    // run, which settles what the database holds.
    const std::string database = dir.file(name);
    succeeded({"import", kPayroll, database});
    succeeded({"run", "--save", database});
    return database;
}

// With two saved runs, a command without --run has to pick the latest. The runs settle the same
// inputs, so their CSVs are equal and it is the run_id in the JSON that tells which one was read.
TEST(Results, CsvJsonAndTableOfASavedRun) {
    const TempDir dir;
    const std::string database = saved_database(dir);
    succeeded({"run", "--save", database});  // run 2, the latest
    const std::string csv = succeeded({"results", "--csv", database});
    // The header is 32 characters and its newline is at index 32, so a search from 40 skips it and
    // finds the end of the first posting, at index 56. The text compared is therefore the header
    // and one row.
    EXPECT_EQ(csv.substr(0, csv.find('\n', 40) + 1),
              "loan,employee,concept,amount,seq\nP-0001,E-17,INT,18088,1\n");
    EXPECT_NE(csv.find("A-0201,E-31,CARG,12.5,11\n"), std::string::npos);
    // The CSV has no run number in it, and seq starts at 1 in each run, so run 1 has to give the
    // same bytes as run 2.
    EXPECT_EQ(succeeded({"results", "--csv", "--run", "1", database}), csv);

    const Json document = Json::parse(succeeded({"results", "--json", database}));
    EXPECT_EQ(document["run"]["run_id"], 2);
    // An ASSERT, because the next check indexes the array, and reading past the end of a const
    // JSON array is undefined. Index 10 is the posting with seq 11, as seq counts from 1.
    ASSERT_EQ(document["postings"].size(), 19u);
    EXPECT_EQ(document["postings"][10], (Json{{"loan", "A-0201"},
                                              {"employee", "E-31"},
                                              {"concept", "CARG"},
                                              {"amount", 12.5},
                                              {"seq", 11}}));

    const std::string table = succeeded({"results", database});
    EXPECT_NE(table.find(" 11  A-0201  E-31      CARG                12.5\n"), std::string::npos)
        << table;

    // A run that does not exist ends with status 2 and an empty standard output, so a script that
    // redirects the output gets no half-made file.
    const ProcessResult missing = talvo({"results", "--run", "9", database});
    EXPECT_EQ(missing.exit_status, 2);
    EXPECT_EQ(missing.err, "talvo: " + database + ": no run 9; talvo runs lists the saved runs\n");
    EXPECT_EQ(missing.out, "");
    // --csv and --json exclude each other; giving both is a usage error, not a matter of which
    // comes last.
    EXPECT_EQ(talvo({"results", "--csv", "--json", database}).exit_status, 2);
}

// A text of a million bytes in a saved run (a loan number set by hand): the
// table shows it cut and widens no column for it (it was 21 MB, every row
// padded to it); the CSV holds it whole.
TEST(Results, AHugeTextIsShownCutInTheTable) {
    const TempDir dir;
    const std::string database = saved_database(dir);
    // In SQLite's printf the precision of %c is a repeat count, so this stores a million Z. The
    // WHERE clause names no run and still hits a single row, because the database holds one run; a
    // second saved run would have its own seq 1.
    execute(database, "UPDATE postings SET prestamo = printf('%.*c', 1000000, 'Z') WHERE seq = 1");
    const std::string table = succeeded({"results", database});
    // Nineteen rows a little over 200 characters wide come to about 5,000 bytes. Padding even one
    // row to the full text would pass the limit a hundredfold.
    EXPECT_LT(table.size(), 10000u);
    // The three escaped bytes are the UTF-8 ellipsis. The first 200 bytes of the text are kept,
    // and the mark gives its full size.
    EXPECT_NE(table.find(std::string(200, 'Z') + "\xE2\x80\xA6 (cut from 1000000 bytes)"),
              std::string::npos);
    // The loan column as wide as a cut text before its mark.
    EXPECT_NE(table.find("\n 11  A-0201" + std::string(200 - 6, ' ') +
                         "  E-31      CARG                12.5\n"),
              std::string::npos)
        << table;
    // The cut belongs to the table alone. A shortened loan number in the CSV would be a different
    // key when the file is read back by compare.
    const std::string csv = succeeded({"results", "--csv", database});
    EXPECT_NE(csv.find("\n" + std::string(1000000, 'Z') + ",E-17,INT,18088,1\n"),
              std::string::npos);
}

// The same payroll is settled along several paths, and any two of the results have to compare as
// equal. A path that lost or reformatted an amount, a loan or a concept would show up here as a
// variance.
TEST(Compare, EverySourceAgainstTheSameRunMatches) {
    const TempDir dir;
    const std::string database = saved_database(dir);
    const std::string other = saved_database(dir, "other.db");
    const std::string csv = dir.file("results.csv");
    write_file(csv, succeeded({"results", "--csv", database}));
    const std::string document = dir.file("result.json");
    write_file(document, succeeded({"run", "--json", kPayroll}));

    // In each entry OURS comes before REFERENCE, and options may stand in front of them, as in the
    // last one, where both sides name their run.
    const std::vector<Args> pairs{
        {database, csv},       // the round trip: results --csv as the reference
        {kPayroll, csv},       // a run file settled now
        {document, csv},       // a result document
        {kPayroll, database},  // a saved run as the reference
        {database, other},     // one database's run against another's
        {database, document},  // a result document as the reference
        {"--run", "1", "--reference-run", "1", database, other},
    };
    // Taken by value because the subcommand is inserted at the front. The trace line is made
    // before that, while the first element still tells one pair from another.
    for (Args args : pairs) {
        SCOPED_TRACE(args.front() + " " + args.back());
        args.insert(args.begin(), "compare");
        const ProcessResult result = talvo(args);
        EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("No variances: every posting matched.\n"), std::string::npos);
        // 19 is the number of postings of the example payroll. Checking the count as well as the
        // "No variances" line rules out a comparison of two empty sides, which would also find
        // nothing different.
        EXPECT_NE(result.out.find("matched           19       0         -       -\n"),
                  std::string::npos)
            << result.out;
    }
}

// Loan numbers a spreadsheet would run as formulas, and an empty one: the
// results CSV writes such texts after an apostrophe and reads them back as
// they were, so that compare takes a run's own CSV back to the same keys, as
// it takes its result document; the variance CSV writes them so too.
TEST(Compare, AnyLoanNumberRoundTripsThroughTheResultsCsv) {
    const TempDir dir;
    std::string run = read_file(kPayroll);
    const std::vector<std::pair<std::string, std::string>> renamed{
        {"\"P-0001\"", "\"\""},     {"\"P-0002\"", "\"=1+2\""}, {"\"P-0004\"", "\"-7\""},
        {"\"V-0101\"", "\"@SUM\""}, {"\"E-31\"", "\"+E-31\""},
    };
    // The quotes are part of the text searched for, so a whole JSON string is replaced and never a
    // piece of a longer one. The search resumes at the place just replaced, which ends only
    // because no replacement contains its own original; a new pair that did would loop forever.
    for (const auto& [from, to] : renamed) {
        for (std::size_t at = run.find(from); at != std::string::npos; at = run.find(from, at)) {
            run.replace(at, from.size(), to);
        }
    }
    const std::string run_file = dir.file("formulas.json");
    write_file(run_file, run);
    const std::string database = dir.file("pay.db");
    succeeded({"import", run_file, database});
    succeeded({"run", "--save", database});
    const std::string csv = dir.file("results.csv");
    write_file(csv, succeeded({"results", "--csv", database}));
    const std::string text = read_file(csv);
    // An empty loan is written as an empty field, without an apostrophe. The last row shows that
    // the employee column is escaped as well as the loan, and that the amount 12.5 is left as a
    // number.
    for (const char* row : {"\n,E-17,INT,18088,1\n", "\n'=1+2,E-18,", "\n'-7,E-44,",
                            "\n'@SUM,E-22,", ",'+E-31,CARG,12.5,"}) {
        EXPECT_NE(text.find(row), std::string::npos) << row << " in\n" << text;
    }
    const std::string document = dir.file("result.json");
    write_file(document, succeeded({"run", "--json", run_file}));
    // If the apostrophe were kept on reading, "'=1+2" would be another loan than "=1+2", and both
    // the loan of ours and that of the reference would be left without a partner. The third pair
    // involves no CSV and so shows that the renamed loans agree by themselves.
    for (const Args& sides : {Args{database, csv}, Args{document, csv}, Args{database, document}}) {
        SCOPED_TRACE(sides.front() + " " + sides.back());
        const ProcessResult result = talvo({"compare", sides[0], sides[1]});
        EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("matched           19       0         -       -\n"),
                  std::string::npos)
            << result.out;
    }

    // A variance of each such loan, one accepted for a formula-like reason.
    const std::string reference = dir.file("reference.csv");
    // The reference has a single posting, which matches. Every other posting is then on our side
    // alone, so each renamed loan has to turn up in the variance CSV.
    write_file(reference, "loan,concept,amount\nA-0201,CARG,12.5\n");
    const std::string accepted = dir.file("accepted.csv");
    // The loan is written with its apostrophe, as the CSVs write it, and has to be read as "=1+2".
    // The empty concept makes the entry stand for the whole loan. The reason begins with an equals
    // sign, and its inner quotes are doubled by the rules of CSV.
    write_file(accepted, "loan,concept,reason\n'=1+2,,\"=HYPERLINK(\"\"http://x\"\")\"\n");
    const std::string variances = dir.file("variances.csv");
    const ProcessResult result =
        talvo({"compare", "--accepted", accepted, "--csv", variances, database, reference});
    // One loan is accepted and the others are not, so variances remain and the status is 1.
    EXPECT_EQ(result.exit_status, 1) << result.err;
    const std::string written = read_file(variances);
    // The reason was read without an apostrophe and is written with one, inside the quotes that
    // its own quotes make necessary.
    for (const char* row :
         {"\n,E-17,INT,18088,,", "\n'-7,E-44,", "\n'@SUM,E-22,", "\n'=1+2,E-18,PRES,",
          ",yes,\"'=HYPERLINK(\"\"http://x\"\")\",,,,,\n"}) {
        EXPECT_NE(written.find(row), std::string::npos) << row << " in\n" << written;
    }
}

// A reference of huge fields (a loan number, an employee, a concept code of
// a million bytes each): the text report and the page show each cut to a
// few hundred characters and say so, whatever the field's size; the report
// was 31 MB (every row padded to the widest cell), the page 2 MB.
TEST(Compare, HugeFieldsOfAReferenceAreShownCut) {
    const TempDir dir;
    const std::string huge(1000000, 'X');
    const std::string reference = dir.file("huge.csv");
    // The first row matches a posting of ours. Each of the others has one huge field and a loan
    // that ours lacks, so all three fields have to be shown as variances.
    write_file(reference, "loan,employee,concept,amount\nP-0001,E-17,INT,18088\n" + huge +
                              ",E-1,INT,5\nL-2," + huge + ",INT,5\nL-3,E-3," + huge + ",5\n");
    const std::string marked = std::string(200, 'X') + "\xE2\x80\xA6 (cut from 1000000 bytes)";
    const ProcessResult report = talvo({"compare", kPayroll, reference});
    EXPECT_EQ(report.exit_status, 1) << report.err;
    // Both limits lie far below one million, so a single uncut field anywhere in the output breaks
    // them.
    EXPECT_LT(report.out.size(), 48000u);
    const std::string page_file = dir.file("page.html");
    const ProcessResult page =
        talvo({"report", "--html", page_file, "--compare", reference, kPayroll});
    // The report command exits 0 even though the same comparison gives status 1 under compare: its
    // job is to write the page, not to judge the result.
    EXPECT_EQ(page.exit_status, 0) << page.err;
    const std::string html = read_file(page_file);
    EXPECT_LT(html.size(), 200000u);
    // Pointers, so that the list refers to the two texts instead of copying them.
    for (const std::string* shown : {&report.out, &html}) {
        std::size_t count = 0;
        // The text searched for ends in the cut mark, so moving on by one character cannot count
        // the same mark twice.
        for (std::size_t at = shown->find(marked); at != std::string::npos;
             at = shown->find(marked, at + 1)) {
            ++count;
        }
        // At least three rather than exactly three, because an output may show one field in more
        // than one place.
        EXPECT_GE(count, 3u);  // each of the three fields
    }
}

// Runs the example files of the parallel run with every kind of option and pins the JSON and the
// variance CSV in full. A change to the example files or to the order, wording or rounding of the
// output has to be carried into the expected texts here.
TEST(Compare, TheWorkedExampleOutputs) {
    const TempDir dir;
    const std::string variances = dir.file("variances.csv");
    const ProcessResult result = talvo({"compare", "--map", kParallel + "/map.csv", "--accepted",
                                        kParallel + "/accepted.csv", "--csv", variances, "--json",
                                        kPayroll, kParallel + "/reference.csv"});
    EXPECT_EQ(result.exit_status, 1) << result.err;
    const Json document = Json::parse(result.out);
    // The classes count variances, and a loan that is missing on one side is one variance however
    // many postings it has: only_ours is V-0103 with its two postings and P-0005. The accepted
    // count overlaps the classes, as the variance under differ, P-0002, is also the accepted one.
    EXPECT_EQ(document["summary"], (Json{{"matched", 14},
                                         {"rounding", 1},
                                         {"differ", 1},
                                         {"only_ours", 2},
                                         {"only_reference", 1},
                                         {"employee", 0},
                                         {"accepted", 1}}));
    // The difference is ours minus the reference and adds up the concept's variances: P-0005's
    // 1085, which the reference lacks, less 1 for P-0001, gives 1084.
    EXPECT_EQ(
        document["concepts"][0],
        (Json{{"concept", "INT"}, {"ours", 53894}, {"reference", 52810}, {"difference", 1084}}));
    // Variances are listed from the largest absolute difference down, so V-0103, with 533607 over
    // two postings, comes first. It stands for a whole loan and has no single concept, which is
    // written as null; the key has to be present, since reading a missing key of a const JSON
    // object is undefined.
    const Json& first = document["variances"][0];
    EXPECT_EQ(first["loan"], "V-0103");
    EXPECT_EQ(first["concept"], nullptr);
    EXPECT_EQ(first["reference"], nullptr);
    EXPECT_EQ(first["class"], "only_ours");
    EXPECT_EQ(first["postings"].size(), 2u);
    const Json& accepted = document["variances"][1];
    EXPECT_EQ(accepted["loan"], "P-0002");
    // An accepted variance stays in the list with its difference and is marked, instead of being
    // dropped.
    EXPECT_EQ(accepted["accepted"], true);
    EXPECT_EQ(accepted["difference"], 10000);
    // The resolved loans form a list of their own; P-0004 is in it and has no row among the
    // variances below.
    EXPECT_EQ(document["resolved"][0]["loan"], "P-0004");
    // Settling each loan again to explain it has to give the postings the run gave; otherwise the
    // explanation would describe some other calculation.
    for (const Json& v : document["variances"]) {
        EXPECT_EQ(v["explanation"]["postings_match"], true) << v.dump();
    }
    // Here V-0103 takes two rows, one for each posting, though the JSON has it as one variance. A
    // side without the posting leaves its amount empty rather than 0. The diagnosis is filled
    // where the reference has an amount to reproduce, so the only_ours rows have none. The first
    // reason holds a comma and is therefore quoted.
    EXPECT_EQ(read_file(variances),
              "loan,employee,concept,ours,reference,difference,class,accepted,reason,approved_by,"
              "approved_on,accepted_for,reference_employee,diagnosis\n"
              "V-0103,E-46,INTV,233607,,233607,only_ours,no,,,,,,\n"
              "V-0103,E-46,VIV,300000,,300000,only_ours,no,,,,,,\n"
              "P-0002,E-18,PRES,120000,110000,10000,differ,yes,\"Instalment raised to 120000 on "
              "2024-03-05, after the old system's cut-off\",payroll lead,2024-03-28,,,"
              "no alternative reproduces the reference's amount (19 tried)\n"
              "P-0005,E-45,INT,1085,,1085,only_ours,no,,,,,,\n"
              "N-0302,E-41,ANT,,500,-500,only_reference,no,,,,,,"
              "no alternative reproduces the reference's amount (7 tried)\n"
              "P-0001,E-17,INT,18088,18089,-1,rounding,no,,,,,,"
              "no alternative reproduces the reference's amount (24 tried)\n");

    // Every variance but P-0002 accepted too: nothing is left.
    const std::string all = dir.file("all.csv");
    // The new entries are appended to the example's own, which already covers P-0002, so they have
    // to follow its column order, with the difference in fourth place. V-0103 and N-0302 leave the
    // concept empty to take in the whole loan. V-0103 gives no difference either, which is allowed
    // without --strict.
    write_file(all, read_file(kParallel + "/accepted.csv") +
                        "V-0103,,not in the old system,,,\nP-0005,INT,x,1085,,\nN-0302,,y,-500,,\n"
                        "P-0001,INT,z,-1,,\n");
    // Status 0 means that no variance is left unaccepted, not that both sides are equal.
    EXPECT_EQ(talvo({"compare", "--map", kParallel + "/map.csv", "--accepted", all, kPayroll,
                     kParallel + "/reference.csv"})
                  .exit_status,
              0);
    // A tolerance of 1 makes the rounding variance matched.
    const Json tolerant =
        Json::parse(talvo({"compare", "--json", "--tolerance", "1", "--map", kParallel + "/map.csv",
                           kPayroll, kParallel + "/reference.csv"})
                        .out);
    // The limit is inclusive: P-0001 differs by exactly 1 and moves from rounding to matched, 14 +
    // 1 = 15. The other variances remain, so the status of this command would not be 0 and is not
    // looked at.
    EXPECT_EQ(tolerant["summary"]["matched"], 15);
    EXPECT_EQ(tolerant["summary"]["rounding"], 0);
}

// Amounts with binary noise past their 15 digits: every output shows the
// shortest text of each amount and the exact difference of those texts,
// with the same digits.
TEST(Compare, EveryOutputShowsTheSameDifference) {
    const TempDir dir;
    const std::string ours = dir.file("ours.json");
    // Ours is a result document with just the members a comparison needs. Nothing is settled for
    // it, which is why the diagnosis column is empty in the rows expected below.
    write_file(ours, R"({"calls": [
  {"MSP:PRESTAMO": "L-1", "MSP:EMPLEADO": "E-1",
   "postings": [{"TAB_N:Concepto": "CARG", "TAB_N:Valor": 121.18550400000002}]},
  {"MSP:PRESTAMO": "L-2", "MSP:EMPLEADO": "E-2",
   "postings": [{"TAB_N:Concepto": "CARG", "TAB_N:Valor": 0.30000000000000004}]},
  {"MSP:PRESTAMO": "L-3", "MSP:EMPLEADO": "E-3",
   "postings": [{"TAB_N:Concepto": "CARG", "TAB_N:Valor": 290.97451599999994}]}]})");
    const std::string reference = dir.file("reference.csv");
    // L-3 is left out to get a variance with one side only, whose difference is its whole amount.
    // L-1 differs by about 5, and L-2 by binary noise alone.
    write_file(reference, "loan,concept,amount\nL-1,CARG,126.186\nL-2,CARG,0.3\n");
    const std::string variances = dir.file("variances.csv");
    const ProcessResult report = talvo({"compare", "--csv", variances, ours, reference});
    EXPECT_EQ(report.exit_status, 1) << report.err;
    const ProcessResult json = talvo({"compare", "--json", ours, reference});
    const Json document = Json::parse(json.out);
    const std::string page = dir.file("page.html");
    ASSERT_EQ(talvo({"report", "--html", page, "--compare", reference, ours}).exit_status, 0);
    const std::string html = read_file(page);

    EXPECT_EQ(document["summary"]["matched"], 0);  // 0.30000000000000004 is not 0.3
    // The default rounding limit takes in a difference this small, but the default tolerance does
    // not, so L-2 is neither matched nor classed as differ.
    EXPECT_NE(report.out.find("rounding           1  0.00000000000000004         0       0\n"),
              std::string::npos)
        << report.out;
    // The subtraction is done on the decimal digits: 0.30000000000000004 - 0.3 is
    // 0.00000000000000004. In binary arithmetic the same subtraction gives about 5.55e-17, which
    // would print other digits.
    EXPECT_EQ(read_file(variances),
              "loan,employee,concept,ours,reference,difference,class,accepted,reason,approved_by,"
              "approved_on,accepted_for,reference_employee,diagnosis\n"
              "L-3,E-3,CARG,290.97451599999994,,290.97451599999994,only_ours,no,,,,,,\n"
              "L-1,E-1,CARG,121.18550400000002,126.186,-5.00049599999998,differ,no,,,,,,\n"
              "L-2,E-2,CARG,0.30000000000000004,0.3,0.00000000000000004,rounding,no,,,,,,\n");
    const char* const differences[] = {"290.97451599999994", "-5.00049599999998",
                                       "0.00000000000000004"};
    for (const char* difference : differences) {
        SCOPED_TRACE(difference);
        // The JSON number as written, not as a reader would write it again.
        EXPECT_NE(json.out.find(std::string{"\"difference\": "} + difference + ","),
                  std::string::npos);
        // The blanks on both sides, like the tags in the page, make the whole cell match, so a
        // number with further digits would not pass.
        EXPECT_NE(report.out.find(std::string{"  "} + difference + "  "), std::string::npos)
            << report.out;
        EXPECT_NE(html.find(std::string{">"} + difference + "</td>"), std::string::npos);
    }
    // The concept's totals too, exact: 412.46001999999996004 - 126.486.
    const std::string total = "285.97401999999996004";
    EXPECT_NE(json.out.find("\"difference\": " + total + "}"), std::string::npos) << json.out;
    EXPECT_NE(report.out.find("  " + total + "\n"), std::string::npos) << report.out;
    EXPECT_NE(html.find(">" + total + "</td>"), std::string::npos);
}

// A filtered copy of the variance CSV is an accepted file: next cycle it
// accepts each variance for the difference it had, and no other.
TEST(Compare, TheVarianceCsvIsAnAcceptedFileForItsDifferences) {
    const TempDir dir;
    const std::string map = kParallel + "/map.csv";
    const std::string variances = dir.file("variances.csv");
    // The status is 1 because no accepted file is given yet; the rows of this first CSV are what
    // gets accepted in the next step.
    EXPECT_EQ(
        talvo({"compare", "--map", map, "--csv", variances, kPayroll, kParallel + "/reference.csv"})
            .exit_status,
        1);
    // Every row accepted, with who and when, as an auditor would fill it in.
    std::string accepted;
    std::istringstream rows{read_file(variances)};
    for (std::string row; std::getline(rows, row);) {
        // The header is the first row and is copied as it is, which is what the empty test is for.
        // In the other rows the pattern finds "no" followed by empty reason, approver, date,
        // accepted_for and employee fields, and $1 puts the diagnosis back. The accepted column
        // stays at "no": a row accepts because it is in the file, whatever that column says.
        accepted += accepted.empty() ? row
                                     : std::regex_replace(row, std::regex{",no,,,,,(,.*)?$"},
                                                          ",no,known,A. Auditor,2024-04-02,,$1");
        accepted += '\n';
    }
    const std::string accepted_file = dir.file("accepted.csv");
    write_file(accepted_file, accepted);
    const ProcessResult same = talvo({"compare", "--map", map, "--accepted", accepted_file,
                                      "--json", kPayroll, kParallel + "/reference.csv"});
    EXPECT_EQ(same.exit_status, 0) << same.err;
    const Json document = Json::parse(same.out);
    // The CSV has six rows and the count is 5, since the two rows of V-0103 together accept one
    // variance of a whole loan.
    EXPECT_EQ(document["summary"]["accepted"], 5);
    EXPECT_EQ(document["variances"][0]["approved_by"], "A. Auditor");
    EXPECT_EQ(document["variances"][0]["approved_on"], "2024-04-02");

    // The reference moves: P-0001's rounding of -1 is now -100001.
    const std::string moved = dir.file("moved.csv");
    // The pattern uses the reference's own form, with semicolons and the code INTERES, which the
    // map turns into INT. Ours stays at 18088, so the difference becomes 18088 - 118089 = -100001.
    write_file(moved, std::regex_replace(read_file(kParallel + "/reference.csv"),
                                         std::regex{"P-0001;E-17;INTERES;18089;"},
                                         "P-0001;E-17;INTERES;118089;"));
    const ProcessResult report = talvo({"compare", "--map", map, "--accepted", accepted_file,
                                        "--csv", variances, kPayroll, moved});
    EXPECT_EQ(report.exit_status, 1) << report.err;
    // The entry no longer fits, so the variance counts as not accepted, and the report shows both
    // the old and the new difference with the old reason.
    EXPECT_NE(report.out.find("differ          no: accepted for -1, now -100001 (known)\n"),
              std::string::npos)
        << report.out;
    // The reason and the difference once accepted (-1) are kept, while the approver and the date
    // are left empty: they approved another amount and must not seem to cover this one.
    EXPECT_NE(
        read_file(variances).find("P-0001,E-17,INT,18088,118089,-100001,differ,no,known,,,-1,,"),
        std::string::npos)
        << read_file(variances);
    const std::string page = dir.file("page.html");
    // An ASSERT, because the page is read next and would not exist if the command had failed.
    ASSERT_EQ(talvo({"report", "--html", page, "--compare", moved, "--map", map, "--accepted",
                     accepted_file, kPayroll})
                  .exit_status,
              0);
    EXPECT_NE(read_file(page).find(
                  "<span class=\"lapsed\">no</span>: accepted for -1, now -100001 (known)"),
              std::string::npos);
}

// An accepted file of the old three columns still reads; each entry accepts
// any amount, which is warned of, and refused under --strict.
TEST(Compare, AnAcceptanceWithoutADifferenceIsWarnedOfAndRefusedWhenStrict) {
    const TempDir dir;
    const std::string old_file = dir.file("old.csv");
    write_file(old_file, "loan,concept,reason\nP-0002,PRES,raised\n");
    const std::string bad = dir.file("bad.csv");
    write_file(bad, "loan,concept,reason,difference\nP-0002,PRES,raised,10000x\n");
    const std::string warning = old_file +
                                ":2: loan \"P-0002\", concept \"PRES\" is accepted without a "
                                "difference, so for any amount; give the difference accepted "
                                "(the variance CSV's)\n";
    const std::string page = dir.file("page.html");
    const Args sides{kPayroll, kParallel + "/reference.csv"};
    const struct {
        const char* name;
        Args args;
        int status;
        std::string err;
    } cases[] = {
        {"warned of",
         {"compare", "--map", kParallel + "/map.csv", "--accepted", old_file},
         1,
         "talvo: warning: " + warning},
        {"refused",
         {"compare", "--strict", "--map", kParallel + "/map.csv", "--accepted", old_file},
         2,
         "talvo: " + warning + "talvo: --strict: 1 warning; nothing written\n"},
        {"refused on the page",
         {"report", "--html", page, "--strict", "--map", kParallel + "/map.csv", "--accepted",
          old_file, "--compare", kParallel + "/reference.csv"},
         2,
         "talvo: " + warning + "talvo: --strict: 1 warning; nothing written\n"},
        {"a difference that is no number",
         {"compare", "--map", kParallel + "/map.csv", "--accepted", bad},
         2,
         "talvo: " + bad + ":2: column 4 (difference): not a number: \"10000x\"\n"},
    };
    // Standard error is compared whole, so an extra message fails the test as surely as a missing
    // one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Args args = c.args;
        // The two commands take their sides differently: compare needs OURS and REFERENCE at the
        // end, while report already has the reference after --compare and needs ours alone.
        if (args[0] == "compare") {
            args.insert(args.end(), sides.begin(), sides.end());
        } else {
            args.push_back(kPayroll);
        }
        const ProcessResult result = talvo(args);
        EXPECT_EQ(result.exit_status, c.status);
        EXPECT_EQ(result.err, c.err);
        // A refusal must leave nothing behind, neither output nor page. No case here succeeds in
        // writing the page, so one left by an earlier case cannot disturb the check.
        if (c.status == 2) {
            EXPECT_EQ(result.out, "");
            EXPECT_FALSE(std::filesystem::exists(page));
        }
    }
}

// The warnings of a comparison: a run file's inputs never asked for, as
// `talvo run` gives them, map entries and accepted entries that match nothing;
// --strict refuses each of them.
TEST(Compare, WarnsAsRunDoesAndOfWhatMatchesNothing) {
    const TempDir dir;
    Json run = Json::parse(read_file(kPayroll));
    run["settings"]["MSP:TpCalcIn"] = "D";  // misspelt: the method stays as it was
    const std::string misspelt = dir.file("misspelt.json");
    write_file(misspelt, run.dump());
    const ProcessResult settled = talvo({"run", misspelt});
    // The comparison's expected messages are built from this command's standard error, so the test
    // cannot go on if it failed or warned of nothing.
    ASSERT_EQ(settled.exit_status, 0) << settled.err;
    ASSERT_NE(settled.err.find("talvo: warning: setting \"MSP:TpCalcIn\""), std::string::npos)
        << settled.err;
    const std::string map = dir.file("map.csv");
    // Appended to a map that already works, so the existing entries still match and the new code
    // is the one that finds nothing.
    write_file(map, read_file(kParallel + "/map.csv") + "INTERESES,INT\n");
    const std::string accepted = dir.file("accepted.csv");
    // INTERES is the reference's name for the concept. Accepted entries are matched after the map
    // has been applied, when both sides say INT, so this one fits neither side.
    write_file(accepted, "loan,concept,reason,difference\nP-0001,INTERES,rounding,-1\n");
    const std::string reference = kParallel + "/reference.csv";
    const std::string page = dir.file("page.html");
    // The order is part of what is checked: first the warnings of settling ours, then the map's,
    // then the accepted file's.
    const std::string expected =
        settled.err + "talvo: warning: " + map +
        ": the reference's code \"INTERESES\" is in no posting of the reference\n"
        "talvo: warning: " +
        accepted +
        ":2: loan \"P-0001\", concept \"INTERES\" is on neither side, so it accepts nothing "
        "(did you mean concept \"INT\"?)\n";
    const Args options{"--map", map, "--accepted", accepted};
    for (const bool on_page : {false, true}) {
        SCOPED_TRACE(on_page);
        Args args =
            on_page ? Args{"report", "--html", page, "--compare", reference} : Args{"compare"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(misspelt);
        if (!on_page) args.push_back(reference);
        const ProcessResult warned = talvo(args);
        // The warnings leave the status alone: 1 for the variances under compare, 0 for a page
        // that was written.
        EXPECT_EQ(warned.exit_status, on_page ? 0 : 1);
        EXPECT_EQ(warned.err, expected);
        // Right after the subcommand, so that the same insertion works for both forms of the
        // command line.
        args.insert(args.begin() + 1, "--strict");
        // The pass without --strict has just written the page. Without this removal the check that
        // a refused command writes none would fail on the old file. Removing a file that is not
        // there, as for compare, is no error.
        std::filesystem::remove(page);
        const ProcessResult refused = talvo(args);
        EXPECT_EQ(refused.exit_status, 2);
        EXPECT_EQ(refused.out, "");
        EXPECT_FALSE(std::filesystem::exists(page));
        // Three: the misspelt setting, the unused map entry and the unused accepted entry. Strict
        // mode collects them all before it refuses, instead of stopping at the first.
        EXPECT_NE(refused.err.find("talvo: --strict: 3 warnings; nothing written\n"),
                  std::string::npos)
            << refused.err;
    }
}

// Reference rows whose loan ours neither has nor posts: warned of, counted,
// with the first five loans, when ours is a run file or a saved run (whose
// loans are known), under the loan key; N-0302 is a loan of ours that posts
// nothing, so its reference rows are of a loan all the same.
TEST(Compare, WarnsOfReferenceRowsOfNoLoanOfOurs) {
    const TempDir dir;
    const std::string database = saved_database(dir);
    const std::string document = dir.file("ours.json");
    write_file(document, succeeded({"run", "--json", kPayroll}));
    const std::string reference = dir.file("ref.csv");
    // Z-1 has two rows but is one loan. With z-2 and the lower-case n-0302, which is not N-0302 as
    // long as no key is given, that makes 4 rows of 3 loans.
    write_file(reference,
               "loan,concept,amount\nP-0001,INT,18088\nZ-1,INT,5\nN-0302,ANT,500\nZ-1,PRES,7\n"
               "z-2,INT,9\nn-0302,ANT,1\n");
    const std::string many = dir.file("many.csv");
    std::string rows = "loan,concept,amount\n";
    // Seven loans are two more than a warning names, so the list has to end in "and 2 more".
    for (int i = 1; i <= 7; ++i) rows += "Y-" + std::to_string(i) + ",INT,1\n";
    write_file(many, rows);
    const std::string of_no_loan = " that ours neither has nor posts (";
    struct Case {
        const char* name;
        std::string ours;
        std::string reference;
        Args options;
        std::string warning;  // empty: none
    };
    // With the key "upper", n-0302 becomes our N-0302 and drops out, leaving 3 rows of 2 loans.
    // The loans are still quoted as the reference writes them: "z-2" stays in lower case.
    const Case cases[] = {
        {"a run file",
         kPayroll,
         reference,
         {},
         reference + ": 4 rows of the reference are of 3 loans" + of_no_loan + kPayroll +
             "): \"Z-1\", \"z-2\", \"n-0302\""},
        {"a saved run",
         database,
         reference,
         {},
         reference + ": 4 rows of the reference are of 3 loans" + of_no_loan + database +
             ", run 1): \"Z-1\", \"z-2\", \"n-0302\""},
        {"under the loan key",
         kPayroll,
         reference,
         {"--loan-key", "upper"},
         reference + ": 3 rows of the reference are of 2 loans" + of_no_loan + kPayroll +
             "): \"Z-1\", \"z-2\""},
        {"the first five of many",
         kPayroll,
         many,
         {},
         many + ": 7 rows of the reference are of 7 loans" + of_no_loan + kPayroll +
             "): \"Y-1\", \"Y-2\", \"Y-3\", \"Y-4\", \"Y-5\" and 2 more"},
        {"a result document: its loans unknown", document, reference, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Args args{"compare"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(c.ours);
        args.push_back(c.reference);
        const ProcessResult warned = talvo(args);
        // Each of these references leaves variances, so the status is 1 with or without a warning.
        // Under --strict it becomes 2 where there is a warning and stays 1 for the result
        // document, which has none.
        EXPECT_EQ(warned.exit_status, 1) << warned.err;
        EXPECT_EQ(warned.err, c.warning.empty() ? "" : "talvo: warning: " + c.warning + "\n");
        args.insert(args.begin() + 1, "--strict");
        const ProcessResult refused = talvo(args);
        EXPECT_EQ(refused.exit_status, c.warning.empty() ? 1 : 2) << refused.err;
    }
}

// A copy of the example payroll with every trace setting on for every
// concept: the trace its run writes is what an explanation must show.
Json traced_throughout() {
    Json run = Json::parse(read_file(kPayroll));
    run["settings"]["MSP:DEBUGTALVO"] = "1";
    for (const Json& concept_record : run["concepts"]) {
        // A concept record may have either of these codes, or both, and the settings are kept by
        // code, so each one present is switched on.
        for (const char* key : {"CMP:CONCEPTO", "CMP:CPTO_I"}) {
            if (!concept_record.contains(key)) continue;
            // On a JSON value that is not const, operator[] creates a missing member, so a concept
            // without settings of its own gets an entry here.
            Json& settings = run["concept_settings"][concept_record[key].get<std::string>()];
            // JSON keys are case-sensitive, so these are two separate settings.
            settings["Msp:DEBUG"] = "1";
            settings["MSP:Debug"] = "1";
        }
    }
    return run;
}

// P-0002's postings in words, as every output gives them.
constexpr const char* kInterestWords =
    "interest INT = balance 2,500,000 × rate 1.38884% for 1 period (compound: 18% over 12 "
    "periods) = 34,721.076, rounded to 34,721";
constexpr const char* kInstalmentWords = "instalment PRES = the loan's instalment 120,000";

TEST(Compare, ExplanationIsTheTraceOfTheSameLoan) {
    const TempDir dir;
    const std::string traced = dir.file("traced.json");
    write_file(traced, traced_throughout().dump());
    const Json run = Json::parse(succeeded({"run", "--json", traced}));
    // The position is checked on the next line: a reordered example should fail there, not in a
    // confusing comparison of another loan's trace.
    const Json& call = run["calls"][1];  // P-0002
    ASSERT_EQ(call["MSP:PRESTAMO"], "P-0002");
    // Two empty traces would be equal as well, and the comparison further down would then prove
    // nothing.
    ASSERT_FALSE(call["trace"].empty());

    const std::string reference = dir.file("ref.csv");
    // INT agrees with ours and PRES is 20,000 lower, so P-0002 is sure to have a variance and with
    // it an explanation.
    write_file(reference, "loan,concept,amount\nP-0002,INT,34721\nP-0002,PRES,100000\n");
    // The untraced run, the traced one and a saved run explain the loan alike.
    const std::string database = saved_database(dir);
    // The loan found through the index schema version 2 has, or without it.
    const std::string indexed = saved_database(dir, "indexed.db");
    execute(indexed, "CREATE INDEX by_prestamo ON loan_results (run_id, prestamo)");
    for (const std::string& ours : {kPayroll, traced, database, indexed}) {
        SCOPED_TRACE(ours);
        const ProcessResult result = talvo({"compare", "--json", ours, reference});
        EXPECT_EQ(result.exit_status, 1) << result.err;
        const Json document = Json::parse(result.out);
        // The pointer refers into the document of this round of the loop and must not outlive it.
        // It is tested for null before use, in case the loan has no variance.
        const Json* explained = nullptr;
        for (const Json& v : document["variances"]) {
            if (v["loan"] == "P-0002") explained = &v;
        }
        ASSERT_NE(explained, nullptr);
        const Json& explanation = (*explained)["explanation"];
        // Three of the four sources were run without tracing, so their trace can come only from
        // settling the loan again. It has to equal, line for line, the one the traced run wrote.
        EXPECT_EQ(explanation["trace"], call["trace"]);
        EXPECT_EQ(explanation["services"], call["services"]);
        EXPECT_EQ(explanation["postings_match"], true);
        // INT is listed although it matches: the explanation covers all that the loan posts, not
        // just the concept that differs.
        EXPECT_EQ(explanation["postings"],
                  (Json::array({{{"concept", "INT"}, {"amount", 34721}},
                                {{"concept", "PRES"}, {"amount", 120000}}})));
        // The rate is shown rounded: 1.38884% of 2,500,000 is 34,721.0, while the product in the
        // words, 34,721.076, comes from the twelfth root of 1.18 less 1 with all its digits.
        EXPECT_EQ(explanation["words"], (Json::array({kInterestWords, kInstalmentWords})));
    }
    // The text report shows it too.
    const std::string report = talvo({"compare", kPayroll, reference}).out;
    EXPECT_NE(report.find(std::string{"P-0002 PRES: settled again with every trace setting on\n"
                                      "  words  "} +
                          kInterestWords + "\n  words  " + kInstalmentWords +
                          "\n"
                          "  posts  INT 34721, PRES 120000, as the run posted\n"
                          "  trace  " +
                          call["trace"][0].get<std::string>()),
              std::string::npos)
        << report;
    // And the page.
    const std::string page = dir.file("page.html");
    succeeded({"report", "--html", page, "--compare", reference, kPayroll});
    EXPECT_NE(read_file(page).find(std::string{"words  "} + kInterestWords), std::string::npos);
}

// The reference is taken from the saved run before the edit. Afterwards the stored 18000 differs
// both from the reference and from the 18088 that the loan's inputs still give, and it is the
// second mismatch that is reported as a fault.
TEST(Compare, AnExplanationThatPostsOtherwiseIsAFault) {
    const TempDir dir;
    const std::string database = saved_database(dir);
    const std::string reference = dir.file("ref.csv");
    write_file(reference, succeeded({"results", "--csv", database}));
    // The saved run no longer posts what its loan's inputs give.
    execute(database,
            "UPDATE postings SET valor = 18000 WHERE prestamo = 'P-0001' AND concepto = 'INT'");
    const ProcessResult result = talvo({"compare", database, reference});
    EXPECT_EQ(result.exit_status, 1);
    // Both sets of postings are given in full, including PRES, which agrees, so a reader can see
    // which one went astray. The status stays 1, as for any variance.
    EXPECT_NE(result.out.find("  FAULT  settled again, the loan does not post what the run posted: "
                              "the run posted INT 18000, PRES 50000; settled again it posts INT "
                              "18088, PRES 50000\n"),
              std::string::npos)
        << result.out;
    // Reported on standard error as well, so it is seen when standard output goes to a file.
    EXPECT_NE(result.err.find("FAULT"), std::string::npos);
}

// An amount of `talvo results --csv` as a legacy system exports it:
// 1234567.5 is "1.234.567,5".
std::string legacy_amount(const std::string& amount) {
    // The sign is taken off before grouping and put back at the end; counted as a digit, it would
    // turn -123456 into "-.123.456". The amount must not be empty, since front() needs a
    // character.
    const bool negative = amount.front() == '-';
    const std::string digits = amount.substr(negative ? 1 : 0);
    // find gives npos, the largest possible value, when there is no decimal point; the minimum
    // turns that into the length, so the whole text is the integer part.
    const std::size_t point = std::min(digits.find('.'), digits.size());
    std::string whole = digits.substr(0, point);
    // Works from the right so that earlier insertions do not shift the later positions: 1234567
    // becomes 1234.567 and then 1.234.567. The condition is "more than 3", so 123 gets no leading
    // separator.
    for (std::size_t at = whole.size(); at > 3; at -= 3) whole.insert(at - 3, ".");
    const std::string decimals = point < digits.size() ? "," + digits.substr(point + 1) : "";
    return (negative ? "-" : "") + whole + decimals;
}

// The postings of a saved run as a legacy system exports them: its own
// headings, tabs, the period first, loan numbers with zeros and blanks in
// lower case, thousands marked, a decimal comma.
std::string legacy_postings(const std::string& results_csv, const std::string& period) {
    std::string out = "periodo\tcod_empleado\tnro_prestamo\tcod_concepto\timporte\n";
    std::istringstream in{results_csv};
    std::string line;
    std::getline(in, line);  // loan,employee,concept,amount,seq
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream row{line};
        // A plain split at commas, without regard to quotes. That is enough for the example
        // payroll, whose fields hold neither commas nor quotes, but not for any CSV.
        for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
        std::string loan = fields[0];
        // The cast to unsigned char is needed because tolower is undefined for a negative char.
        for (char& c : loan) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // P-0001 becomes " 00p-0001 ", so a match needs the blanks and zeros stripped and the case
        // folded.
        out += period + "\t" + fields[1] + "\t 00" + loan + " \t" + fields[2] + "\t" +
               legacy_amount(fields[3]) + "\n";
    }
    return out;
}

TEST(Compare, ALegacyExportAsItIs) {
    const TempDir dir;
    const std::string database = saved_database(dir);
    const std::string results = succeeded({"results", "--csv", database});
    const std::string march = dir.file("march.tsv");
    write_file(march, legacy_postings(results, "03/2024"));
    const std::string two = dir.file("two.tsv");
    write_file(two, legacy_postings(results, "02/2024") +
                        legacy_postings(results, "202403")
                            .substr(std::strlen(
                                "periodo\tcod_empleado\tnro_prestamo\tcod_concepto\timporte\n")));
    const std::string columns = dir.file("columns.csv");
    write_file(columns,
               "field,column\nloan,nro_prestamo\nconcept,cod_concepto\namount,importe\n"
               "employee,cod_empleado\nperiod,periodo\n");
    const Args as_exported{"--columns", columns, "--decimal", ",", "--thousands", "."};
    const Args keyed{"--loan-key", "strip-zeros,upper"};
    // Takes the arguments by value and returns the extended copy, so the option lists can be
    // shared by all the cases.
    const auto with = [](Args args, const std::vector<Args>& parts) {
        for (const Args& part : parts) args.insert(args.end(), part.begin(), part.end());
        return args;
    };
    const std::string page = dir.file("page.html");
    const std::string other_period =
        ":2: the reference's period \"02/2024\" is not ours: " + database +
        ", run 1 (database) is of period default (year 2024, month 03); --reference-period "
        "picks the reference's rows of one period";
    const struct {
        const char* name;
        Args args;
        int status;
        std::string shown;  // in standard output, or standard error when the status is 2
    } cases[] = {
        {"as exported, loans keyed", with({"compare"}, {as_exported, keyed, {database, march}}), 0,
         "Loan key   strip-zeros, upper\n"},
        {"the page, alike",
         with({"report", "--html", page}, {as_exported, keyed, {"--compare", march, database}}), 0,
         ""},
        {"loans as written: none match", with({"compare"}, {as_exported, {database, march}}), 1,
         "only_reference    10 "},
        {"another period", with({"compare"}, {as_exported, keyed, {database, two}}), 2,
         two + other_period},
        {"another period, on the page",
         with({"report", "--html", page}, {as_exported, keyed, {"--compare", two, database}}), 2,
         two + other_period},
        {"the rows of our period picked",
         with({"compare"}, {as_exported, keyed, {"--reference-period", "202403", database, two}}),
         0, "matched           19       0         -       -\n"},
        {"the numbers not as exported",
         with({"compare"}, {{"--columns", columns}, keyed, {database, march}}), 2,
         march + ":12: column 5 (amount): not a number: \"12,5\""},
        {"CSV options for a database", with({"compare"}, {as_exported, {database, database}}), 2,
         database + ": not a postings CSV; --columns, --no-header, --decimal, --thousands and "
                    "--reference-period need one"},
        {"CSV options without --compare", with({"report", "--html", page}, {keyed, {database}}), 2,
         "--reference-run, --map, --tolerance, --rounding, --accepted, --loan-key and the "
         "postings CSV's options belong to --compare"},
    };
    // Where the shown text is empty, find returns 0 and the output check passes by itself; the
    // page case rests on its status alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult result = talvo(c.args);
        EXPECT_EQ(result.exit_status, c.status) << result.out << result.err;
        if (c.status == 2) {
            EXPECT_EQ(result.err, "talvo: " + c.shown + "\n");
        } else {
            EXPECT_NE(result.out.find(c.shown), std::string::npos) << result.out << result.err;
        }
    }
}

// Status 2 means that no comparison was made, as opposed to 1, which means variances were found.
// Each case must also leave standard output empty, so an error cannot be taken for a result.
TEST(Compare, TroubleIsExitTwo) {
    const TempDir dir;
    const std::string bad = dir.file("bad.csv");
    write_file(bad, "loan,concept,amount\nP-0001,INT,abc\n");
    const std::string huge = dir.file("huge.csv");
    write_file(huge, "loan;concept;amount\nP-0001;INT;1e308\n\nP-0001;INT;1e308\n");
    const std::string calls = dir.file("calls.json");
    write_file(calls, "{\"calls\": 5}");
    const std::string nul = dir.file("nul.json");
    // The doubled backslash puts the six characters of a JSON escape into the file, not a zero
    // byte; the NUL appears only once the document has been parsed.
    write_file(nul, "{\"calls\": [{\"MSP:PRESTAMO\": \"P-0001\\u0000X\", \"postings\": []}]}");
    const std::string utf16 = dir.file("run16.json");
    // The length has to be given, because the text holds zero bytes and would otherwise end at the
    // first one. It is a little-endian byte order mark, an opening brace and a newline.
    write_file(utf16, std::string{"\xFF\xFE{\0\n\0", 6});
    const std::string huge_sum =
        huge + ":4: the sum of loan \"P-0001\", concept \"INT\" is beyond the range of a real";
    const std::string document = dir.file("result.json");
    write_file(document, succeeded({"run", "--json", kPayroll}));
    const struct {
        Args args;
        std::string error;
    } cases[] = {
        {{"compare", kPayroll, bad}, bad + ":2: column 3 (amount): not a number: \"abc\""},
        {{"compare", kPayroll, dir.file("none.csv")},
         dir.file("none.csv") + ": cannot read: No such file or directory"},
        {{"compare", "--run", "2", kPayroll, bad}, ""},
        {{"compare", "--tolerance", "-1", kPayroll, bad}, ""},
        {{"compare", "--rounding", "nan", kPayroll, bad}, ""},
        {{"compare", "--map", bad, kPayroll, kParallel + "/reference.csv"},
         bad + ":1: no \"reference\" column (the header has \"loan\", \"concept\", \"amount\")"},
        {{"compare", kPayroll, huge}, huge_sum},
        {{"compare", "--json", kPayroll, huge}, huge_sum},
        {{"compare", huge, kParallel + "/reference.csv"},
         huge + ": not a run file, a database or a result document, which OURS must be; a "
                "postings CSV can only be the REFERENCE"},
        {{"compare", utf16, kParallel + "/reference.csv"},
         utf16 + ": the run file is UTF-16 text (as a Windows shell writes by default); save it "
                 "as UTF-8"},
        {{"compare", kPayroll, calls},
         calls + ": not a result document: \"calls\" is not an array"},
        {{"compare", "--csv", dir.file("variances.csv"), nul, kParallel + "/reference.csv"},
         nul + ": not a result document: MSP:PRESTAMO of call 0 holds a NUL: \"P-0001\\u0000X\""},
        // Nothing settles a result document, nor diagnoses its variances.
        {{"compare", "--module", dir.file("none.so"), document, kParallel + "/reference.csv"},
         document + " is a result document: nothing is settled for it, so it takes no --module"},
        {{"compare", "-", "-"},
         "OURS and REFERENCE are both standard input; only one of them can be"},
        // Both sides unusable: the reference's error is the one given.
        {{"compare", huge, bad}, bad + ":2: column 3 (amount): not a number: \"abc\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const ProcessResult result = talvo(c.args);
        EXPECT_EQ(result.exit_status, 2) << result.out << result.err;
        EXPECT_EQ(result.out, "");
        // Cases with an empty error check the status and the empty output but leave the wording
        // open.
        if (!c.error.empty()) {
            EXPECT_EQ(result.err, "talvo: " + c.error + "\n");
        }
    }
}

}  // namespace
}  // namespace talvo::testing
