// The outputs of a settled run: the JSON result document, the report and
// the text of the --trace file.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/records.h"
#include "standin/output/report.h"
#include "standin/output/result_json.h"
#include "standin/output/trace_output.h"

namespace {

using namespace talvo;
using standin::Service;

// The buffer starts zeroed, so bytes that neither field covers are the same in every entry. What
// `set` returns is dropped: a code too long for its field would be cut without failing the test,
// so keep the codes short.
standin::EntryBuffer entry(std::string_view code, double amount) {
    standin::EntryBuffer buffer{};
    records::set(buffer, records::TAB_N_Concepto, code);
    records::set(buffer, records::TAB_N_Valor, amount);
    return buffer;
}

// Goes through a day number, so it is meant for real calendar dates. A date that does not exist
// has to be written into the bytes by hand, as the second sample loan does.
records::StoredDate date(int year, unsigned month, unsigned day) {
    return dates::stored_date(static_cast<std::int32_t>(dates::day_number_of(year, month, day)));
}

// Two loans: one with two postings, a trace line and every kind of service
// argument; one with none, a date that is no calendar date and bytes that
// are no UTF-8.
standin::RunResult sample_result() {
    // Several tests below spell out the exact text of this sample, as JSON, as a report and as a
    // trace file. A change to a value here, or to the number of loans, has to be carried into each
    // of those expectations.
    standin::RunResult result;
    standin::CallResult first;
    first.index = 0;
    first.loan = "P-0001";
    first.employee = "E-17";
    first.postings = {entry("INT", 18088), entry("PRES", 50000)};
    first.trace = {" INICIA TALVO P-0001 EMPLEADO E-17"};
    first.f_ult_int = date(2024, 2, 29);
    first.per_i = 30;
    // The arguments mix text, small integers and `std::monostate`, which the JSON shows as
    // strings, numbers and null. The two answers differ in type as well: the text "1" must keep
    // its quotes, while 1000000.4 is a bare number.
    first.services = {
        {Service::LEERVSV,
         {std::string{"MSP:DEBUGTALVO"}, std::uint8_t{0}, std::string{"Visualiza proceso TALVO"},
          std::string{"Numerica"}, std::string{"0"}, std::monostate{}, std::monostate{}},
         std::string{"1"}},
        {Service::O_SLDMSP,
         {std::string{"P-0001"}, std::string{"PRES"}, std::uint8_t{0}, std::uint8_t{0},
          std::monostate{}},
         1000000.4},
    };
    // This loan has no postings, yet it must still get its own row in the report and an empty
    // "postings" array in the JSON.
    standin::CallResult second;
    second.index = 1;
    second.loan = "P-\xC3\xB1\xC3";  // a two-byte character cut at its room
    second.employee = "E\"1\\8\n";
    // Day, month, then the year with its low byte first: 0x07E8 is 2024. The JSON shows this date
    // as null and the report leaves its cell blank.
    second.f_ult_int.bytes = {31, 2, 0xE8, 0x07};  // 31.02.2024
    // The lowest 32-bit value, written as a subtraction because 2147483648 does not fit an `int`
    // before the minus sign is applied. At 11 characters it also tests the right alignment of its
    // column.
    second.per_i = -2147483647 - 1;
    // The first line ends in two bytes of a three-byte character, which together become one
    // U+FFFD, not two. The tab in the second line survives in the JSON, as an escape, but becomes
    // U+FFFD in the report and the trace file.
    second.trace = {"cut \xE2\x82", "tab\there"};
    result.calls = {first, second};
    // The queue holds two entries that no loan posted, CARG and VIV. They appear in the report's
    // summary, which shows that its totals are taken from the queue and not from the loans'
    // postings.
    result.queue = {entry("INT", 18088), entry("PRES", 50000), entry("CARG", 1e-7),
                    entry("VIV", -0.0)};
    return result;
}

TEST(ResultDocument, HoldsEveryCallInOrderAsValidJson) {
    std::ostringstream out;
    standin::write_result_json(sample_result(), out);
    const std::string text = out.str();

    const nlohmann::json document = nlohmann::json::parse(text);  // throws on invalid UTF-8 too
    const nlohmann::json expected = nlohmann::json::parse(R"({
      "calls": [
        {"MSP:PRESTAMO": "P-0001", "MSP:EMPLEADO": "E-17",
         "postings": [{"TAB_N:Concepto": "INT", "TAB_N:Valor": 18088},
                      {"TAB_N:Concepto": "PRES", "TAB_N:Valor": 50000}],
         "trace": [" INICIA TALVO P-0001 EMPLEADO E-17"],
         "MSP:F_Ult_Int": "2024-02-29", "MSP:Per_I": 30,
         "services": [
           {"service": "LEERVSV", "args": ["MSP:DEBUGTALVO", 0, "Visualiza proceso TALVO",
                                           "Numerica", "0", null, null], "result": "1"},
           {"service": "O_SLDMSP", "args": ["P-0001", "PRES", 0, 0, null], "result": 1000000.4}]},
        {"MSP:PRESTAMO": "P-\u00f1\ufffd", "MSP:EMPLEADO": "E\"1\\8\n",
         "postings": [], "trace": ["cut \ufffd", "tab\there"],
         "MSP:F_Ult_Int": null, "MSP:Per_I": -2147483648, "services": []}
      ],
      "queue": [{"TAB_N:Concepto": "INT", "TAB_N:Valor": 18088},
                {"TAB_N:Concepto": "PRES", "TAB_N:Valor": 50000},
                {"TAB_N:Concepto": "CARG", "TAB_N:Valor": 1e-7},
                {"TAB_N:Concepto": "VIV", "TAB_N:Valor": -0.0}]
    })");
    // Comparing parsed documents ignores the order of keys in an object and how a number is spelt,
    // and takes -0.0 as equal to 0. The order of calls, postings and queue entries does count,
    // since those are arrays.
    EXPECT_EQ(document, expected);
    // Numbers as the shortest text, not as nlohmann or printf would write them.
    EXPECT_NE(text.find(R"("TAB_N:Valor": 18088})"), std::string::npos);
    // The closing brace in the pattern pins the end of the number, so a longer spelling such as
    // 18088.0 above would fail. Here printf's %g would give 1e-07.
    EXPECT_NE(text.find(R"("TAB_N:Valor": 1e-7})"), std::string::npos);
    // With its default six digits %g would give 1e+06 here and lose the fraction.
    EXPECT_NE(text.find(R"("result": 1000000.4})"), std::string::npos);
}

// Service calls asked for every loan are shown from the text of their first
// showing: a call that differs in any argument or in its answer, even 0 from
// -0, is shown as it is, and calls asked once (more than the writer keeps)
// never make it show another's text.
TEST(ResultDocument, ShowsEachServiceCallAsItWas) {
    // The loan and the answer are the parts that vary: the same loan with answers 0 and -0 must
    // give two texts, and a new loan every time fills whatever the writer keeps.
    const auto balance = [](std::string loan, double answer) {
        return standin::ServiceCall{Service::O_SLDMSP,
                                    {std::move(loan), std::string{"PRES"}, std::uint8_t{0},
                                     std::uint8_t{0}, std::monostate{}},
                                    answer};
    };
    // The last argument, at index 4, starts as 0 so that the loop can replace it with an empty
    // one.
    const auto setting = [](std::string name, std::string answer) {
        return standin::ServiceCall{Service::VARCPTGEN,
                                    {std::string{"PRES"}, std::string{"No"}, std::string{"No"},
                                     std::move(name), std::uint8_t{0}},
                                    std::move(answer)};
    };
    standin::RunResult result;
    std::vector<std::string> expected;
    // Four calls for each of 600 loans, 2,400 in all. The divisors 2, 3, 5 and 7 vary the answer,
    // the name and the last argument independently, so calls that are nearly alike keep
    // alternating.
    for (int i = 0; i < 600; ++i) {
        standin::CallResult call;
        call.index = static_cast<std::size_t>(i);
        call.loan = "P-" + std::to_string(i);
        const bool odd = i % 2 == 1;
        // 0.0 and -0.0 compare equal with ==, so a lookup by plain equality would show the wrong
        // sign. The answer that itself contains quotes must come out escaped, apart from the plain
        // 1.
        call.services = {balance("P-1", odd ? -0.0 : 0.0), balance(call.loan, 12.5),
                         setting("MSP:Debug", i % 3 == 0 ? "1" : "\"1\""),
                         setting(i % 5 == 0 ? "MSP:NPer" : "MSP:Debug", "1")};
        // A default `ServiceArg` is shown as null. At i = 7 the call differs from the one at i = 1
        // in this argument alone: null against 0.
        call.services.back().args[4] = i % 7 == 0 ? standin::ServiceArg{} : std::uint8_t{0};
        // The four texts are added in the order of `call.services`, because the final comparison
        // is by position.
        expected.push_back(std::string{R"({"service": "O_SLDMSP", "args": ["P-1", "PRES", 0, 0, )"
                                       R"(null], "result": )"} +
                           (odd ? "-0}" : "0}"));
        expected.push_back(R"({"service": "O_SLDMSP", "args": [")" + call.loan +
                           R"(", "PRES", 0, 0, null], "result": 12.5})");
        expected.push_back(std::string{R"({"service": "VARCPTGEN", "args": ["PRES", "No", "No", )"
                                       R"("MSP:Debug", 0], "result": )"} +
                           (i % 3 == 0 ? R"("1"})" : R"("\"1\""})"));
        expected.push_back(
            std::string{R"({"service": "VARCPTGEN", "args": ["PRES", "No", "No", ")"} +
            (i % 5 == 0 ? "MSP:NPer" : "MSP:Debug") + R"(", )" + (i % 7 == 0 ? "null" : "0") +
            R"(], "result": "1"})");
        result.calls.push_back(std::move(call));
    }
    std::ostringstream out;
    standin::write_result_json(result, out);
    std::vector<std::string> shown;
    std::istringstream lines{out.str()};
    for (std::string line; std::getline(lines, line);) {
        // Relies on the writer putting each service call on a line of its own. The brace before
        // the name keeps the "services" key from matching, and cutting at the last closing brace
        // drops a comma or bracket after it.
        const std::size_t at = line.find(R"({"service")");
        if (at != std::string::npos)
            shown.push_back(line.substr(at, line.find_last_of('}') - at + 1));
    }
    // Comparing whole lists also catches a call left out, repeated or moved.
    EXPECT_EQ(shown, expected);
}

// Both arrays stay on their key's line when empty, and the text ends with a newline. The
// comparison is exact, so spacing counts too.
TEST(ResultDocument, OfAnEmptyRunHasNoCallsAndAnEmptyQueue) {
    std::ostringstream out;
    standin::write_result_json({}, out);
    EXPECT_EQ(out.str(), "{\n  \"calls\": [],\n  \"queue\": []\n}\n");
}

// The loan, employee and interest cells stand on a loan's first row; further postings fill just
// the concept and amount. Trace text follows its label unchanged, so the space after "trace:" in
// the first loan is the trace line's own.
TEST(Report, ShowsEachLoanInAlignedColumnsThenTheSummary) {
    std::ostringstream out;
    standin::write_report(sample_result(), out);
    // U+FFFD takes three bytes but one column, so padding must count characters. In the second
    // loan's row the gap is 2 + 2 after the employee, 9, 8 and 16 for the three blank columns with
    // their gaps, and 3 to right-align -2147483648 in 14.
    const std::string bad = "\xEF\xBF\xBD";
    // Widths in characters: Loan 6, Employee 8 (E"1\\8 and a U+FFFD are 6), Concept 7, Amount 6,
    // Interest up to 14, Interest every 14 ("MSP:Per_I days"); Total 13 ("68088.0000001").
    EXPECT_EQ(out.str(),
              "Loan    Employee  Concept  Amount  Interest up to  Interest every\n"
              "                                   MSP:F_Ult_Int   MSP:Per_I days\n"
              "----    --------  -------  ------  --------------  --------------\n"
              "P-0001  E-17      INT       18088  29.02.2024                  30\n"
              "                  PRES      50000\n"
              "  trace: INICIA TALVO P-0001 EMPLEADO E-17\n"
              "P-\xC3\xB1" +
                  bad + "    E\"1\\8" + bad + std::string(4 + 9 + 8 + 16 + 3, ' ') +
                  "-2147483648\n"
                  "  trace:cut " +
                  bad +
                  "\n"
                  "  trace:tab" +
                  bad +
                  "here\n"
                  "\n"
                  "Concept  Postings          Total\n"
                  "-------  --------          -----\n"
                  "INT             1          18088\n"
                  "PRES            1          50000\n"
                  "CARG            1      0.0000001\n"
                  "VIV             1              0\n"
                  "-------  --------          -----\n"
                  "All             4  68088.0000001\n"
                  "\n"
                  "Loans settled  2\n");
}

// A posted amount is the shortest text that reads back as the same real, as
// every other output writes it; the totals stay real texts.
TEST(Report, ShowsEachPostedAmountAsTheShortestTextThatReadsBack) {
    // The expected totals are rounded to 15 significant digits: 9007199254740991 has 16 and
    // becomes 9007199254740990. Neither column uses an exponent, so 1e-7 is written out here,
    // unlike in the JSON.
    const struct {
        double amount;
        const char* shown;
        const char* total;
    } cases[] = {
        {18088, "18088", "18088"},
        {12.5, "12.5", "12.5"},
        {304.6862279999999, "304.6862279999999", "304.686228"},
        {0.1 + 0.2, "0.30000000000000004", "0.3"},
        {-2634619.5471189898, "-2634619.5471189898", "-2634619.54711899"},
        {9007199254740991.0, "9007199254740991", "9007199254740990"},
        {9007199254740992.0, "9007199254740992", "9007199254740990"},
        {1152921504606846976.0, "1152921504606847000", "1152921504606850000"},
        {1e21, "1000000000000000000000", "1000000000000000000000"},
        {1e-7, "0.0000001", "0.0000001"},
        {-0.0, "0", "0"},
        {std::numeric_limits<double>::infinity(), "inf", "inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        standin::RunResult result;
        standin::CallResult call;
        call.loan = "P-1";
        call.employee = "E-1";
        call.postings = {entry("X", c.amount)};
        result.calls = {call};
        result.queue = call.postings;
        std::ostringstream out;
        standin::write_report(result, out);
        std::istringstream lines{out.str()};
        std::vector<std::vector<std::string>> rows;
        // Splitting on spaces makes the check independent of column widths. Blank lines stay as
        // empty rows, so the row numbers below still match the lines of the report.
        for (std::string line; std::getline(lines, line);) {
            std::istringstream cells{line};
            rows.emplace_back(std::istream_iterator<std::string>{cells},
                              std::istream_iterator<std::string>{});
        }
        ASSERT_GE(rows.size(), 10u) << out.str();
        // Row 3 follows the three heading lines. The loan's date was never set and its cell is
        // blank, so it vanishes in the split and the final "0" is `per_i`.
        EXPECT_EQ(rows[3], (std::vector<std::string>{"P-1", "E-1", "X", c.shown, "0"}));
        // Past the loan come a blank line and two summary heading lines, which puts the concept's
        // total in row 7.
        EXPECT_EQ(rows[7], (std::vector<std::string>{"X", "1", c.total}));
        // Reading the text back must give the very same double. For -0.0 the shown "0" passes
        // because the two zeros compare equal.
        if (std::isfinite(c.amount)) {
            double read = 0;
            const std::string shown = c.shown;
            std::from_chars(shown.data(), shown.data() + shown.size(), read);
            EXPECT_EQ(read, c.amount);
        }
    }
}

// A run of more codes than are looked for in order: every entry still lands
// in its own code's total, also a code seen again after the many.
TEST(ReportTotals, KeepOneTotalPerCodeWhateverTheirNumber) {
    constexpr int kCodes = 40;
    const auto code = [](int i) { return "C" + std::to_string(i); };
    standin::ReportTotals totals;
    for (int i = 0; i < kCodes; ++i) totals.count(entry(code(i), i));
    // Counting the codes again in reverse must find the existing totals and not reorder them. Code
    // i ends with i + 100 * i, so C39 holds 39 + 3900 = 3939, which a double holds exactly.
    for (int i = kCodes - 1; i >= 0; --i) totals.count(entry(code(i), 100.0 * i));
    ASSERT_EQ(totals.totals.size(), static_cast<std::size_t>(kCodes));
    for (int i = 0; i < kCodes; ++i) {
        // Indexing by i also checks that totals stay in the order in which their codes were first
        // counted.
        const standin::ReportTotals::Total& total = totals.totals[static_cast<std::size_t>(i)];
        EXPECT_EQ(total.concept_code, code(i));
        EXPECT_EQ(total.entries, 2u) << code(i);
        EXPECT_EQ(total.amount, 101.0 * i) << code(i);
    }
    EXPECT_EQ(totals.entries, 2u * kCodes);
}

// Period dates, year and month, payroll type (with a database's codes) first.
TEST(Report, OpensWithTheRunsContext) {
    // The contexts below hold a pointer to this data, so it must outlive them. The factor's two
    // parts are shown as 1 / 30, not divided.
    standin::RunData data;
    data.glo_ano = "2024";
    data.glo_mes = "03";
    records::set(data.period, records::CPR_F_Ini, date(2024, 3, 1));
    records::set(data.period, records::CPR_F_Fin, date(2024, 3, 31));
    records::set(data.payroll_type, records::TNM_Dias, 30.0);
    records::set(data.payroll_type, records::TNM_Fct_Num, 1.0);
    records::set(data.payroll_type, records::TNM_Fct_Den, 30.0);
    const struct {
        standin::ReportContext context;
        std::string expected;
    } cases[] = {
        {{"run.json", &data, "", ""},
         "Source        run.json\n"
         "Period        01.03.2024 to 31.03.2024  (CPR:F_Ini to CPR:F_Fin)\n"
         "Year, month   2024 03  (GLO:ANO, GLO:MES)\n"
         "Payroll type  30 days, charge factor 1 / 30  (TNM:Dias, TNM:Fct_Num / TNM:Fct_Den)\n"
         "Loans         2\n\n"},
        {{"pay.db", &data, "2024-03", "MENSUAL"},
         "Source        pay.db\n"
         "Period        2024-03: 01.03.2024 to 31.03.2024  (CPR:F_Ini to CPR:F_Fin)\n"
         "Year, month   2024 03  (GLO:ANO, GLO:MES)\n"
         "Payroll type  MENSUAL: 30 days, charge factor 1 / 30  (TNM:Dias, TNM:Fct_Num / "
         "TNM:Fct_Den)\n"
         "Loans         2\n\n"},
        {{"empty.json", nullptr, "", ""}, "Source        empty.json\nLoans         2\n\n"},
    };
    // The report without a context is the baseline: a context may add lines in front but must
    // leave the rest as it was. With null data just the source and the loan count remain, the
    // count coming from the result itself.
    std::ostringstream plain;
    standin::write_report(sample_result(), plain);
    for (const auto& c : cases) {
        std::ostringstream out;
        standin::write_report(sample_result(), c.context, out);
        EXPECT_EQ(out.str(), c.expected + plain.str());
    }
}

// The second loan's lines follow the first's with no heading between them, and the leading space
// of the first line is kept.
TEST(TraceFileText, IsEveryLineInLoanOrderOnALineOfItsOwn) {
    EXPECT_EQ(standin::trace_file_text(sample_result()),
              " INICIA TALVO P-0001 EMPLEADO E-17\n"
              "cut \xEF\xBF\xBD\n"
              "tab\xEF\xBF\xBDhere\n");
}

}  // namespace
