// The postings CSV as other payroll systems write it, and what a bad file
// gives: one message naming the file, the line, the column and the fault.
#include "standin/compare/postings_csv.h"

#include "standin/compare/compare_outputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_process.h"

namespace talvo::standin::compare {
namespace {

using test_support::TempDir;
using test_support::write_file;

// Each posting as "loan|employee|concept|amount".
std::vector<std::string> read(const std::string& text) {
    const TempDir dir;
    const std::string path = dir.file("ref.csv");
    write_file(path, text);
    const Side side = read_postings_csv(path);
    std::vector<std::string> rows;
    for (const Posting& p : side.postings()) {
        char amount[64];
        std::snprintf(amount, sizeof amount, "%.17g", p.amount);
        rows.push_back(std::string{p.loan} + "|" + std::string{p.employee} + "|" +
                       std::string{p.concept_code} + "|" + amount);
    }
    return rows;
}

std::string error_of(const std::string& text) {
    const TempDir dir;
    const std::string path = dir.file("ref.csv");
    write_file(path, text);
    try {
        read_postings_csv(path);
    } catch (const CsvError& error) {
        const std::string message = error.what();
        return message.substr(message.find("ref.csv"));
    }
    return "(no error)";
}

TEST(PostingsCsv, Dialects) {
    const std::vector<std::string> two{"L-1|E-1|INT|18088", "L-2|E-2|CARG|12.5"};
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> rows;
    } cases[] = {
        {"comma", "loan,employee,concept,amount\nL-1,E-1,INT,18088\nL-2,E-2,CARG,12.5\n", two},
        {"semicolon, decimal comma",
         "loan;employee;concept;amount\nL-1;E-1;INT;18088\nL-2;E-2;CARG;12,5\n", two},
        {"semicolon, decimal point",
         "loan;employee;concept;amount\nL-1;E-1;INT;18088\nL-2;E-2;CARG;12.5\n", two},
        {"tab", "loan\temployee\tconcept\tamount\nL-1\tE-1\tINT\t18088\nL-2\tE-2\tCARG\t12.5\n",
         two},
        {"CRLF, no final line end",
         "loan,employee,concept,amount\r\nL-1,E-1,INT,18088\r\nL-2,E-2,CARG,12.5", two},
        {"byte order mark",
         "\xEF\xBB\xBFloan,employee,concept,amount\nL-1,E-1,INT,18088\nL-2,E-2,CARG,12.5\n", two},
        {"names in any case and order, blanks, other columns ignored",
         " Amount ,CONCEPT,Centro,Loan,Employee\n18088,INT,Madrid,L-1,E-1\n12.5,CARG,Sur,L-2,E-2\n",
         two},
        {"quotes: separators, doubled quotes, a line end",
         "loan,employee,concept,amount\n\"L-1\",\"E,1\",INT,\"18088\"\n\"L\"\"2\",\"E\n2\",CARG,12."
         "5\n",
         {"L-1|E,1|INT|18088", "L\"2|E\n2|CARG|12.5"}},
        {"no employee column", "loan,concept,amount\nL-1,INT,18088\n", {"L-1||INT|18088"}},
        {"blank lines skipped", "loan,concept,amount\n\nL-1,INT,18088\n\n", {"L-1||INT|18088"}},
        {"signs and exponents",
         "loan,concept,amount\nL-1,INT,-5\nL-1,INT,+2.5\nL-1,INT,1e+21\n",
         {"L-1||INT|-5", "L-1||INT|2.5", "L-1||INT|1e+21"}},
        {"UTF-8 texts", "loan,concept,amount\nPréstamo-1,AÑO,1\n", {"Préstamo-1||AÑO|1"}},
        {"header only", "loan,concept,amount\n", {}},
        // As a run file and a result document may hold one.
        {"an empty loan number", "loan,concept,amount\n,INT,1\n", {"||INT|1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.text), c.rows);
    }
}

TEST(PostingsCsv, ErrorsNameFileLineAndColumn) {
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "ref.csv: empty: no header row"},
        {"loan,concept\nL-1,INT\n",
         "ref.csv:1: no \"amount\" column (the header has \"loan\", \"concept\")"},
        {"loanconceptamount\nx\n", "ref.csv:1: the header holds no separator (',', ';' or a tab)"},
        {"loan;concept,amount\n",
         "ref.csv:1: cannot tell the separator: the header holds as many of two"},
        {"loan,concept,amount,Amount\n", "ref.csv:1: column 4: a second \"amount\" column"},
        {"loan,concept,amount\nL-1,INT,12x\n",
         "ref.csv:2: column 3 (amount): not a number: \"12x\""},
        {"loan,concept,amount\nL-1,INT,\n", "ref.csv:2: column 3 (amount): no amount"},
        {"loan,concept,amount\nL-1,INT,inf\n",
         "ref.csv:2: column 3 (amount): not a number: \"inf\""},
        {"loan,concept,amount\nL-1,INT,1e999\n",
         "ref.csv:2: column 3 (amount): beyond the range of a real: \"1e999\""},
        {"loan;concept;amount\nL-1;INT;1.234,5\n",
         "ref.csv:2: column 3 (amount): a decimal comma and a point: \"1.234,5\""},
        {"loan,concept,amount\nL-1,INT,12,5\n", "ref.csv:2: 4 fields, the header has 3"},
        {"concept,loan,amount\nINT,L-1,1\n,L-2,1\n",
         "ref.csv:3: column 1 (concept): no concept code"},
        {"loan,concept,amount\nL-1,IN\"T,1\n",
         "ref.csv:2: column 2: a quote that does not open or close a quoted field"},
        {"loan,concept,amount\nL-1,\"INT\"x,1\n",
         "ref.csv:2: column 2: a quote that does not open or close a quoted field"},
        {"loan,concept,amount\nL-1,INT,1\n\"L-2,INT,1\n",
         "ref.csv:4: column 1: a quoted field is still open at the end of the file"},
        {"loan,concept,amount\nL-1,\xC3(,1\n", "ref.csv:2: column 2: not UTF-8"},
        {std::string{"loan,concept,amount\nL-1,INT,18088\0\n", 35},
         "ref.csv:2: column 3: holds a NUL: \"18088\\u0000\""},
        {std::string{"loan,concept,amount\nP-0002\0X,INT,1\n", 34},
         "ref.csv:2: column 1: holds a NUL: \"P-0002\\u0000X\""},
        {std::string{"\xFF\xFEl\0o\0a\0n\0", 10},
         "ref.csv: the file is UTF-16 text (as some systems export by default); save it as UTF-8"},
        {std::string{"l\0o\0a\0n\0,\0", 10},
         "ref.csv: the file is UTF-16 text (as some systems export by default); save it as UTF-8"},
        {std::string{"\0l\0o\0a\0n\0,", 10},
         "ref.csv: the file is UTF-16 text (as some systems export by default); save it as UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of(c.text), c.error);
    }
}

// A text a spreadsheet would run (=, +, -, @, a tab or a CR first, after any
// apostrophes) is written after one more apostrophe, and every text reads
// back as it was: a table of texts written by append_csv_field as loan,
// employee and concept, then read as a postings CSV.
TEST(PostingsCsv, AFormulaLikeTextIsWrittenAsTextAndReadBackAsItWas) {
    const struct {
        std::string text;
        std::string written;
    } cases[] = {
        {"=cmd|\" /C calc\"!A0", "\"'=cmd|\"\" /C calc\"\"!A0\""},
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1", "'+1"},
        {"-5", "'-5"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\t=1", "\"'\t=1\""},
        {"\r=1", "\"'\r=1\""},
        {"'=1", "''=1"},  // an apostrophe of its own is kept
        {"''-1", "'''-1"},
        {"'plain", "'plain"},
        {"O'Brien", "O'Brien"},
        {"P-0001", "P-0001"},
        {"1=1", "1=1"},
        {"'", "'"},
    };
    std::string text = "loan,employee,concept,amount\n";
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string cell;
        append_csv_field(cell, c.text);
        EXPECT_EQ(cell, c.written);
        text += cell + "," + cell + "," + cell + ",-1\n";  // a number stays one
        expected.push_back(c.text + "|" + c.text + "|" + c.text + "|-1");
    }
    EXPECT_EQ(read(text), expected);
}

TEST(PostingsCsv, MapAndAcceptedFiles) {
    const TempDir dir;
    write_file(dir.file("map.csv"), "Reference;Ours\nINTERES;INT\nPRESTAMO;PRES\n");
    const NameMap<std::string> map = read_concept_map(dir.file("map.csv"));
    EXPECT_EQ(map, (NameMap<std::string>{{"INTERES", "INT"}, {"PRESTAMO", "PRES"}}));

    write_file(dir.file("twice.csv"), "reference,ours\nINTERES,INT\nINTERES,INTV\n");
    EXPECT_THROW(
        {
            try {
                read_concept_map(dir.file("twice.csv"));
            } catch (const CsvError& error) {
                EXPECT_NE(std::string{error.what()}.find("twice.csv:3: column 1 (reference): "
                                                         "\"INTERES\" is mapped twice"),
                          std::string::npos)
                    << error.what();
                throw;
            }
        },
        CsvError);

    write_file(dir.file("accepted.csv"),
               "loan,concept,reason\nL-1,INT,\"rate, changed\"\nL-2,,whole loan\n");
    const std::vector<AcceptedEntry> accepted = read_accepted(dir.file("accepted.csv"));
    ASSERT_EQ(accepted.size(), 2u);
    EXPECT_EQ(accepted[0].reason, "rate, changed");
    EXPECT_EQ(accepted[0].line, 2);
    EXPECT_EQ(accepted[1].concept_code, "");

    // One loan and concept twice: the same reason is taken, two reasons refused.
    write_file(dir.file("same.csv"), "loan,concept,reason\nL-1,INT,rate\nL-1,INT,rate\n");
    EXPECT_EQ(read_accepted(dir.file("same.csv")).size(), 2u);
    write_file(dir.file("two.csv"),
               "loan,concept,reason\nL-1,INT,rate\nL-1,CARG,fee\nL-1,INT,\"rate, again\"\n");
    EXPECT_THROW(
        {
            try {
                read_accepted(dir.file("two.csv"));
            } catch (const CsvError& error) {
                EXPECT_EQ(std::string{error.what()},
                          dir.file("two.csv") +
                              ":4: column 1 (loan): loan \"L-1\", concept \"INT\" is accepted "
                              "twice, for \"rate\" and \"rate, again\"");
                throw;
            }
        },
        CsvError);
}

}  // namespace
}  // namespace talvo::standin::compare
