// The postings CSV as other payroll systems write it, and what a bad file
// gives: one message naming the file, the line, the column and the fault.
#include "standin/compare/postings_csv.h"

#include "standin/compare/compare_outputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_process.h"
#include "standin/compare/sources.h"

namespace talvo::standin::compare {
namespace {

using test_support::TempDir;
using test_support::write_file;

// Each posting as "loan|employee|concept|amount".
std::vector<std::string> read(const std::string& text, const PostingsFormat& format = {}) {
    // The text goes through a real file because read_postings_csv takes a path. The same name,
    // ref.csv, is used in error_of, where the expected messages start with it.
    const TempDir dir;
    const std::string path = dir.file("ref.csv");
    write_file(path, text);
    const Side side = read_postings_csv(path, format);
    std::vector<std::string> rows;
    for (const Posting& p : side.postings()) {
        // Seventeen significant digits tell any two doubles apart, so comparing the printed texts
        // compares the amounts exactly, and a negative zero shows as "-0". The longest such text
        // has 24 characters (sign, 17 digits, point, "e", sign, three exponent digits), well
        // within the buffer.
        char amount[64];
        std::snprintf(amount, sizeof amount, "%.17g", p.amount);
        // Each text is copied into a string of the row, so the returned rows do not depend on
        // side, which ends with this function.
        rows.push_back(std::string{p.loan} + "|" + std::string{p.employee} + "|" +
                       std::string{p.concept_code} + "|" + amount);
    }
    return rows;
}

// Gives the message of the CsvError that reading the text throws, or "(no error)", which no
// expected message equals, so a file wrongly accepted fails its case. Exceptions of other types
// are not caught here and end the test.
std::string error_of(const std::string& text, const PostingsFormat& format = {}) {
    const TempDir dir;
    const std::string path = dir.file("ref.csv");
    write_file(path, text);
    try {
        read_postings_csv(path, format);
    } catch (const CsvError& error) {
        const std::string message = error.what();
        // Drops the directory before the file name, which the expected texts cannot know. If the
        // message does not name ref.csv, find gives npos and substr throws std::out_of_range, so
        // such a message cannot pass.
        return message.substr(message.find("ref.csv"));
    }
    return "(no error)";
}

// Each text is read with the default PostingsFormat, so the separator and the decimal mark have to
// come from the text itself: in files separated by semicolons, "12,5" and "12.5" both give 12.5.
// Headings match whatever their case, order and outer blanks. The employee column may be missing
// and then reads as an empty text, while the next test shows that loan and amount may not.
TEST(PostingsCsv, Dialects) {
    // The dialect cases share these rows, so a difference in any of them comes from the way the
    // file is written. Both amounts are exact in binary and print short under %.17g.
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
        // The nearest real, as a run file reads a number: a zero of its sign.
        {"below every real",
         "loan,concept,amount\nL-1,INT,1e-400\nL-1,INT,-1e-400\nL-1,INT,0." +
             std::string(400, '0') + "1\nL-1,INT,4e-320\n",
         {"L-1||INT|0", "L-1||INT|-0", "L-1||INT|0", "L-1||INT|3.999955468730732e-320"}},
        {"UTF-8 texts", "loan,concept,amount\nPréstamo-1,AÑO,1\n", {"Préstamo-1||AÑO|1"}},
        {"header only", "loan,concept,amount\n", {}},
        // As a run file and a result document may hold one.
        {"an empty loan number", "loan,concept,amount\n,INT,1\n", {"||INT|1"}},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the trace tells which case it was.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.text), c.rows);
    }
}

TEST(PostingsCsv, ErrorsNameFileLineAndColumn) {
    const struct {
        // Texts holding NULs are built with an explicit length, since a plain literal would end at
        // the first NUL; a length must be recounted when its text changes. The no-break space and
        // the "12" after it are separate literals because a hex escape takes in every hex digit
        // that follows.
        std::string text;
        // The UTF-32 mark FF FE 00 00 begins with the UTF-16 mark FF FE, so a check of the first
        // two bytes alone would give the wrong one of these messages. Texts without a mark are
        // covered too, where only the places of the zero bytes tell the encoding.
        std::string error;
    } cases[] = {
        {"", "ref.csv: empty: no header row"},
        {"loan,concept\nL-1,INT\n",
         "ref.csv:1: no \"amount\" column (the header has \"loan\", \"concept\")"},
        {"loanconceptamount\nx\n",
         "ref.csv:1: no \"loan\" column (the header has \"loanconceptamount\")"},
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
        {"loan,concept,amount\nL-1,INT,-1e999\n",
         "ref.csv:2: column 3 (amount): beyond the range of a real: \"-1e999\""},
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
        // A second byte order mark and a no-break space, which would show as nothing and a blank.
        {"\xEF\xBB\xBF\xEF\xBB\xBFloan,concept,amount\n",
         "ref.csv:1: no \"loan\" column (the header has \"\\ufeffloan\", \"concept\", \"amount\")"},
        {"loan,concept,amount\nL-1,INT,\xC2\xA0"
         "12\n",
         "ref.csv:2: column 3 (amount): not a number: \"\\u00a012\""},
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
        {std::string{"\xFF\xFE\0\0l\0\0\0o\0\0\0", 12},
         "ref.csv: the file is UTF-32 text; save it as UTF-8"},
        {std::string{"\0\0\xFE\xFF\0\0\0l\0\0\0o", 12},
         "ref.csv: the file is UTF-32 text; save it as UTF-8"},
        {std::string{"l\0\0\0o\0\0\0a\0\0\0", 12},
         "ref.csv: the file is UTF-32 text; save it as UTF-8"},
        // A payroll database or a register given for --map or --accepted.
        {std::string{"SQLite format 3\0\x10\0\x01\x01", 20},
         "ref.csv: an SQLite database, not a CSV file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of(c.text), c.error);
    }
}

// A header line with no separator is a file of one column: each line is its
// one field, whatever separators it holds, quoted as in any other file.
TEST(CsvReader, AFileOfOneColumnHasEachLineAsItsField) {
    const struct {
        std::string name;
        std::string text;
        // A case with a fault holds the whole message here as its single element, so one
        // comparison serves both outcomes.
        std::vector<std::string> fields;  // or the error
    } cases[] = {
        {"codes", "code\nmensual\nquincenal\n", {"mensual", "quincenal"}},
        {"separators in a line", "Code\r\na,b;c\td\n", {"a,b;c\td"}},
        {"quoted", "\"code\"\n\"x\"\"y\n2\"\n'=1\n", {"x\"y\n2", "=1"}},
        {"blanks", "code\n  m  \n", {"m"}},
        {"header only", "code\n", {}},
        {"a NUL",
         std::string{"code\na\0b\n", 9},
         {"ref.csv:2: column 1: holds a NUL: \"a\\u0000b\""}},
        {"not UTF-8", "code\na\xFF\n", {"ref.csv:2: column 1: not UTF-8"}},
        {"another heading",
         "kode\nm\n",
         {"ref.csv:1: no \"code\" column (the header has \"kode\")"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string path = dir.file("ref.csv");
        write_file(path, c.text);
        std::vector<std::string> fields;
        try {
            // The callback runs once for each data row and not for the header, so a file with only
            // a header leaves fields empty. Outer blanks are trimmed, as "  m  " gives "m", and
            // the apostrophe before a formula-like text is taken off, as "'=1" gives "=1".
            read_csv(path, {CsvColumn{"code"}}, [&](const CsvRow& row) {
                EXPECT_EQ(row.separator(), kNoSeparator);
                fields.emplace_back(row.field(0));
            });
        } catch (const CsvError& error) {
            const std::string message = error.what();
            // Replaces rows gathered before the fault, so that only the message is compared.
            fields = {message.substr(message.find("ref.csv"))};
        }
        EXPECT_EQ(fields, c.fields);
    }
}

// A text a spreadsheet would run (=, +, -, @, a tab or a CR first, after any
// apostrophes) is written after one more apostrophe, and every text reads
// back as it was: a table of texts written by append_csv_field as loan,
// employee and concept, then read as a postings CSV.
TEST(PostingsCsv, AFormulaLikeTextIsWrittenAsTextAndReadBackAsItWas) {
    const struct {
        std::string text;
        // For =cmd|" /C calc"!A0 the apostrophe goes in first, then the inner quotes are doubled
        // and the whole is quoted. The text '=1 needs a second apostrophe, because written as it
        // is it would read back as =1. In 'plain no formula character follows the apostrophe, so
        // nothing is added when writing or removed when reading.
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
        // A new cell for each case, since append_csv_field adds to the end of what it is given.
        std::string cell;
        append_csv_field(cell, c.text);
        EXPECT_EQ(cell, c.written);
        text += cell + "," + cell + "," + cell + ",-1\n";  // a number stays one
        // The expected row is built from the text before writing, so the comparison below covers
        // writing and reading together.
        expected.push_back(c.text + "|" + c.text + "|" + c.text + "|-1");
    }
    // The table is read once, after the loop, so cells holding tabs, quotes and a CR must also
    // leave the rows around them intact.
    EXPECT_EQ(read(text), expected);
}

// A field is quoted when a separator, a quote or a line break is in it, or
// a blank at either end; any other, the empty one too, is written as it is.
TEST(PostingsCsv, AFieldIsQuotedOnlyWhenItMustBe) {
    // Semicolons and tabs lead to quotes as commas do, though the table above is separated by
    // commas. Blanks at the ends need quotes because the reader trims a field without them; a
    // blank inside, as in "a b", is kept either way.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"P-0001", "P-0001"},
        {"a b", "a b"},
        {"a,b", "\"a,b\""},
        {"a;b", "\"a;b\""},
        {"a\tb", "\"a\tb\""},
        {"say \"no\"", "\"say \"\"no\"\"\""},
        {"a\rb", "\"a\rb\""},
        {"a\nb", "\"a\nb\""},
        {" a", "\" a\""},
        {"a ", "\"a \""},
        {" ", "\" \""},
    };
    for (const auto& [text, written] : cases) {
        SCOPED_TRACE(text);
        // Starting from "x" shows that the field is added after what the cell already holds and
        // that no separator is put before it.
        std::string cell = "x";
        append_csv_field(cell, text);
        EXPECT_EQ(cell, "x" + written);
    }
}

// A format from a columns file's rows ("field,column" lines after its header).
PostingsFormat format_of(const std::string& columns, bool has_header = true,
                         NumberFormat numbers = {}) {
    PostingsFormat format;
    format.has_header = has_header;
    format.numbers = numbers;
    // With no rows given, format.columns keeps its default and the postings file is read by the
    // headings loan, concept, amount and employee.
    if (!columns.empty()) {
        const TempDir dir;
        // The columns file has a header line of its own even when has_header is false, which
        // speaks of the postings file.
        write_file(dir.file("columns.csv"), "field,column\n" + columns);
        // has_header goes to both the format and this call, and the two must agree: with a header
        // the second column holds headings, without one it must hold positions counted from 1.
        format.columns = read_postings_columns(dir.file("columns.csv"), has_header);
    }
    return format;
}

// The headings differ in words and order from the default ones, so a case passes only if the
// mapping is used. A column named here must be in the file, the period too.
constexpr const char* kLegacyColumns =
    "loan,nro_prestamo\nconcept,cod_concepto\namount,importe\nemployee,cod_empleado\n"
    "period,periodo\n";
// For exports without a periodo column: with the period row left in, reading them would stop at
// the header.
constexpr const char* kNoPeriod =
    "loan,nro_prestamo\nconcept,cod_concepto\namount,importe\nemployee,cod_empleado\n";

TEST(PostingsCsv, AsExported) {
    const std::vector<std::string> two{"L-1|E-1|INT|1234567.5", "L-2|E-2|CARG|-12.5"};
    // The number format gives the decimal mark first, then the thousands mark. With {',', '.'} the
    // points in "1.234.567,5" are dropped and the comma starts the fraction, giving 1234567.5.
    PostingsFormat march = format_of(kLegacyColumns, true, {',', '.'});
    // Only rows whose periodo is this value are kept, so both L-9 rows of 02/2024 drop out of the
    // last case. The first case maps the period column too but sets no period, and takes its rows
    // whatever they hold there.
    march.period = "03/2024";
    const struct {
        const char* name;
        std::string text;
        // A decimal mark of std::nullopt is left to be found from the amounts: with ',' for
        // thousands, "1,234,567.50" has the point as its decimal mark. A thousands mark of '\0'
        // means that none is allowed.
        PostingsFormat format;
        std::vector<std::string> rows;
    } cases[] = {
        {"headings mapped, tab, decimal comma, thousands point",
         "periodo\tcod_empleado\tnro_prestamo\tcod_concepto\timporte\n"
         "03/2024\tE-1\t L-1 \tINT\t1.234.567,50\n03/2024\tE-2\tL-2\tCARG\t-12,5\n",
         format_of(kLegacyColumns, true, {',', '.'}), two},
        {"thousands comma, quoted, decimal point found from it",
         "Nro_Prestamo,Cod_Empleado,Cod_Concepto,Importe\n"
         "L-1,E-1,INT,\"1,234,567.50\"\nL-2,E-2,CARG,-12.5\n",
         format_of(kNoPeriod, true, {std::nullopt, ','}), two},
        {"thousands blank, semicolon",
         "loan;employee;concept;amount\n"
         "L-1;E-1;INT;1 234 567,5\nL-2;E-2;CARG;-12,5\n",
         format_of("", true, {std::nullopt, ' '}), two},
        {"no header: by position, fields past the chosen ones ignored",
         "L-1;INT;1234567,5;E-1;x\nL-2;CARG;-12,5;E-2;y\n",
         format_of("loan,1\nconcept,2\namount,3\nemployee,4\n", false), two},
        {"a point as decimal mark, with ';' as separator",
         "loan;concept;amount\nL-1;INT;1234.5\n",
         format_of("", true, {'.', '\0'}),
         {"L-1||INT|1234.5"}},
        {"the rows of the reference period picked",
         "periodo;nro_prestamo;cod_concepto;importe;cod_empleado\n02/2024;L-9;INT;1;E-9\n"
         "03/2024;L-1;INT;1.234.567,5;E-1\n02/2024;L-9;INT;2;E-9\n",
         march,
         {"L-1|E-1|INT|1234567.5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.text, c.format), c.rows);
    }
}

TEST(PostingsCsv, AsExportedErrors) {
    // Under this format "1.23.456,7" is refused for its group of two digits; dropping the points
    // unchecked would turn it into 123456.7. In "1,234.5" the comma already starts the fraction,
    // so the point after it makes the text no number.
    const PostingsFormat comma_point = format_of("", true, {',', '.'});
    // A period to pick but no column to find it in. This is refused for the whole file, hence a
    // message without a line, rather than read as if all rows belonged to the period.
    PostingsFormat period_unnamed = format_of("");
    period_unnamed.period = "03/2024";
    // In a file with no header the first row takes its place: it must reach the highest position
    // asked for, and later rows must have as many fields as it has. A position missing for concept
    // is a fault of the format, so that message names no line.
    const struct {
        std::string text;
        PostingsFormat format;
        std::string error;
    } cases[] = {
        {"loan;concept;amount\nL-1;INT;1.23.456,7\n", comma_point,
         "ref.csv:2: column 3 (amount): thousands not marked in groups of three: \"1.23.456,7\""},
        {"loan;concept;amount\nL-1;INT;1234.567,7\n", comma_point,
         "ref.csv:2: column 3 (amount): thousands not marked in groups of three: "
         "\"1234.567,7\""},
        {"loan;concept;amount\nL-1;INT;1,234.5\n", comma_point,
         "ref.csv:2: column 3 (amount): not a number: \"1,234.5\""},
        {"loan;concept;amount\nL-1;INT;1.234\n", format_of("", true, {',', '\0'}),
         "ref.csv:2: column 3 (amount): not a number: \"1.234\""},
        {"loan;concept;amount\nL-1;INT;.5\n", comma_point,
         "ref.csv:2: column 3 (amount): thousands not marked in groups of three: \".5\""},
        {"nro;concept;amount\n", format_of("loan,Nro_Prestamo\n"),
         "ref.csv:1: no \"nro_prestamo\" (loan) column (the header has \"nro\", \"concept\", "
         "\"amount\")"},
        {"L-1;INT\n", format_of("loan,1\nconcept,2\namount,3\n", false),
         "ref.csv:1: no column 3 (amount): the row has 2 fields"},
        {"L-1;INT;1\nL-2;INT\n", format_of("loan,1\nconcept,2\namount,3\n", false),
         "ref.csv:2: 2 fields, the first row has 3"},
        {"L-1;INT;1\n", format_of("loan,1\namount,3\n", false),
         "ref.csv: no position for the \"concept\" column, which a file with no header needs"},
        {"loan;concept;amount\nL-1;INT;1\n", period_unnamed,
         "ref.csv: a reference period needs the period column named in --columns"},
        {"loan;concept;amount;period\nL-1;INT;1;\n", format_of("period,period\n"),
         "ref.csv:2: column 4 (period): no period"},
        {"loan;concept;amount\nL-1;INT;1\n", format_of("period,periodo\n"),
         "ref.csv:1: no \"periodo\" (period) column (the header has \"loan\", \"concept\", "
         "\"amount\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of(c.text, c.format), c.error);
    }
}

// Field names are matched without regard to case, so "loan" and "Loan" are one field given twice.
// What the second column may hold depends on has_header: "nro" is a valid heading but not a
// position, and positions start at 1, so "0" is refused.
TEST(PostingsCsv, ColumnsFileErrors) {
    const struct {
        std::string rows;
        bool has_header;
        std::string error;
    } cases[] = {
        {"prestamo,nro\n", true,
         "columns.csv:2: column 1 (field): not a field of a posting: \"prestamo\" (loan, "
         "concept, amount, employee or period)"},
        {"loan,nro\nLoan,otro\n", true, "columns.csv:3: column 1 (field): \"loan\" is given twice"},
        {"loan,\n", true, "columns.csv:2: column 2 (column): no column"},
        {"loan,nro\n", false,
         "columns.csv:2: column 2 (column): not a column number from 1, which a file with no "
         "header needs: \"nro\""},
        {"loan,0\n", false,
         "columns.csv:2: column 2 (column): not a column number from 1, which a file with no "
         "header needs: \"0\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        const TempDir dir;
        write_file(dir.file("columns.csv"), "field,column\n" + c.rows);
        try {
            read_postings_columns(dir.file("columns.csv"), c.has_header);
            // Without this a call that throws nothing would pass, since the comparison is made
            // only in the handler.
            ADD_FAILURE() << "no error";
        } catch (const CsvError& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.substr(message.find("columns.csv")), c.error);
        }
    }
}

TEST(ReferencePeriod, ValuesThatNameOurPeriod) {
    // A name, a year and a month. The name matches only as written, so "mar24" fails. Year and
    // month match in either order, joined by '-', '/', '.' or, year first, by nothing. A short
    // year as in "03/24", a year alone or a full date does not match.
    const OursPeriod saved{"MAR24", "2024", "03"};
    // No name, and a month without its leading zero: "03-2024" still matches, so months are
    // compared without regard to that zero, while "MAR24" has nothing to match.
    const OursPeriod run_file{"", "2024", "3"};
    const OursPeriod unknown{};
    const struct {
        const char* value;
        // A reference to one of the three constants above, which outlive the table.
        const OursPeriod& period;
        bool names;
    } cases[] = {
        {"MAR24", saved, true},      {"202403", saved, true},      {"2024-03", saved, true},
        {"2024/3", saved, true},     {"03/2024", saved, true},     {"3.2024", saved, true},
        {"03-2024", run_file, true}, {"202402", saved, false},     {"2024-04", run_file, false},
        {"03/2023", saved, false},   {"mar24", saved, false},      {"2024", saved, false},
        {"03/24", saved, false},     {"2024-03-01", saved, false}, {"MAR24", run_file, false},
        {"202403", unknown, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(names_period(c.value, c.period), c.names);
    }
}

TEST(PostingsCsv, MapAndAcceptedFiles) {
    const TempDir dir;
    write_file(dir.file("map.csv"), "Reference;Ours\nINTERES;INT\nPRESTAMO;PRES\n");
    const NameMap<std::string> map = read_concept_map(dir.file("map.csv"));
    // The reference system's code is the key and ours the value. The file uses semicolons and a
    // capital in its headings, so these files are read as loosely as the postings.
    EXPECT_EQ(map, (NameMap<std::string>{{"INTERES", "INT"}, {"PRESTAMO", "PRES"}}));

    write_file(dir.file("twice.csv"), "reference,ours\nINTERES,INT\nINTERES,INTV\n");
    // EXPECT_THROW checks only the type of the exception. The inner handler checks the message and
    // then throws again; without that the macro would see no exception and fail.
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
    // ASSERT_EQ ends the test on a wrong count, since the lines below index both entries.
    ASSERT_EQ(accepted.size(), 2u);
    EXPECT_EQ(accepted[0].reason, "rate, changed");
    EXPECT_EQ(accepted[0].line, 2);
    // An empty concept is allowed here, for an entry about the whole loan, whereas a posting
    // without a concept code is an error.
    EXPECT_EQ(accepted[1].concept_code, "");

    // One loan and concept twice: the same reason is taken, two reasons refused.
    write_file(dir.file("same.csv"), "loan,concept,reason\nL-1,INT,rate\nL-1,INT,rate\n");
    // The repeated entry is kept, not merged, so both rows are counted.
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
