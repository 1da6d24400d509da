// Matching and classes of a comparison: one row per case, each two small
// sides a reader can check by hand against the rules of comparison.h.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "standin/compare/amounts.h"
#include "standin/compare/comparison.h"

namespace talvo::standin::compare {
namespace {

struct Row {
    const char* loan;
    const char* concept_code;
    double amount;
};

Side side_of(SourceKind kind, const std::vector<Row>& rows) {
    Side side{kind, kind == SourceKind::PostingsCsv ? "ref.csv" : "ours.json"};
    for (const Row& row : rows) side.add(row.loan, "E-1", row.concept_code, row.amount);
    return side;
}

// One variance as a line: loan, concept, ours, reference, difference, class.
std::string line_of(const Variance& v) {
    const auto amount = [](const std::optional<double>& a) {
        if (!a) return std::string{"-"};
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", *a);
        return std::string{text};
    };
    std::string line = v.loan + " " + (v.whole_loan() ? "*" : v.concept_code) + " " +
                       amount(v.ours) + " " + amount(v.reference) + " " + amount(v.difference) +
                       " " + std::string{class_name(v.klass)};
    for (const Part& part : v.parts)
        line += " [" + part.concept_code + " " + amount(part.amount) + "]";
    if (v.accepted) line += " accepted: " + v.reason;
    return line;
}

struct Case {
    const char* name;
    std::vector<Row> ours;
    std::vector<Row> reference;
    Settings settings;
    std::vector<std::string> variances;  // largest first
    std::int64_t matched;
};

Settings with_map() {
    Settings settings;
    settings.concept_map = {{"INTERES", "INT"}};
    return settings;
}

Settings with_loan_key(bool strip_zeros, bool upper) {
    Settings settings;
    settings.loan_key.strip_zeros = strip_zeros;
    settings.loan_key.upper = upper;
    return settings;
}

Settings with_tolerance(double tolerance) {
    Settings settings;
    settings.tolerance = tolerance;
    return settings;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> kCases{
        {"equal", {{"L-1", "INT", 100}}, {{"L-1", "INT", 100}}, {}, {}, 1},
        {"within the default rounding of 1",
         {{"L-1", "INT", 18088}},
         {{"L-1", "INT", 18089}},
         {},
         {"L-1 INT 18088 18089 -1 rounding"},
         0},
        {"beyond rounding",
         {{"L-1", "INT", 50000}},
         {{"L-1", "INT", 49000}},
         {},
         {"L-1 INT 50000 49000 1000 differ"},
         0},
        {"within tolerance",
         {{"L-1", "INT", 100}},
         {{"L-1", "INT", 100.5}},
         with_tolerance(0.5),
         {},
         1},
        // 100.01 - 100 is 0.010000000000005116 in reals; as written it is 0.01.
        {"tolerance as the amounts are written",
         {{"L-1", "INT", 100.01}},
         {{"L-1", "INT", 100}},
         with_tolerance(0.01),
         {},
         1},
        {"difference as written",
         {{"L-1", "INT", 0.3}},
         {{"L-1", "INT", 0.1}},
         {},
         {"L-1 INT 0.29999999999999999 0.10000000000000001 0.20000000000000001 rounding"},
         0},
        {"entries of one key summed",
         {{"L-1", "PRES", 100}, {"L-1", "PRES", 20}},
         {{"L-1", "PRES", 120}},
         {},
         {},
         1},
        // 0.1 + 0.2 is 0.30000000000000004 in reals; as written it is 0.3.
        {"sums as written",
         {{"L-1", "CARG", 0.3}},
         {{"L-1", "CARG", 0.1}, {"L-1", "CARG", 0.2}},
         with_tolerance(0),
         {},
         1},
        {"reference codes mapped",
         {{"L-1", "INT", 100}},
         {{"L-1", "INTERES", 100}},
         with_map(),
         {},
         1},
        {"unmapped codes do not match",
         {{"L-1", "INT", 100}},
         {{"L-1", "INTERES", 100}},
         {},
         {"L-1 INT 100 - 100 only_ours", "L-1 INTERES - 100 -100 only_reference"},
         0},
        {"a concept only ours of a loan on both sides",
         {{"L-1", "INT", 5}, {"L-1", "PRES", 50}},
         {{"L-1", "PRES", 50}},
         {},
         {"L-1 INT 5 - 5 only_ours"},
         1},
        {"a loan only ours, once with all its postings",
         {{"L-1", "PRES", 50}, {"L-2", "INT", 7}, {"L-2", "PRES", 70}},
         {{"L-1", "PRES", 50}},
         {},
         {"L-2 * 77 - 77 only_ours [INT 7] [PRES 70]"},
         1},
        {"a loan only in the reference",
         {{"L-1", "PRES", 50}},
         {{"L-1", "PRES", 50}, {"L-9", "ANT", 500}},
         {},
         {"L-9 * - 500 -500 only_reference [ANT 500]"},
         1},
        {"blanks around a loan number are no part of it, tabs neither",
         {{"L-1  ", "INT", 5}, {"L-2", "INT", 6}},
         {{" L-1", "INT", 5}, {"\tL-2\t", "INT", 6}},
         {},
         {},
         2},
        {"leading zeros and case tell loans apart unless the key drops them",
         {{"00123", "INT", 5}, {"l-7", "INT", 6}},
         {{"123", "INT", 5}, {"L-7", "INT", 6}},
         {},
         {"l-7 * 6 - 6 only_ours [INT 6]", "L-7 * - 6 -6 only_reference [INT 6]",
          "00123 * 5 - 5 only_ours [INT 5]", "123 * - 5 -5 only_reference [INT 5]"},
         0},
        {"strip-zeros: our number shown, zeros only are the loan 0",
         {{"00123", "INT", 5}, {"000", "INT", 1}, {"0A10", "INT", 2}},
         {{"123", "INT", 7}, {"0", "INT", 1}, {"A10", "INT", 2}},
         with_loan_key(true, false),
         {"00123 INT 5 7 -2 differ"},
         2},
        {"upper, with strip-zeros",
         {{"l-7", "INT", 6}, {"007b", "INT", 3}},
         {{"L-7", "INT", 6}, {"7B", "INT", 3}},
         with_loan_key(true, true),
         {},
         2},
        {"upper leaves other letters and zeros as they are",
         {{"ñ-1", "INT", 6}, {"0l-7", "INT", 3}},
         {{"Ñ-1", "INT", 6}, {"L-7", "INT", 3}},
         with_loan_key(false, true),
         {"ñ-1 * 6 - 6 only_ours [INT 6]", "Ñ-1 * - 6 -6 only_reference [INT 6]",
          "0l-7 * 3 - 3 only_ours [INT 3]", "L-7 * - 3 -3 only_reference [INT 3]"},
         0},
        {"largest first, equal sizes in loan order",
         {{"L-1", "INT", 10}, {"L-2", "INT", 1000}, {"L-3", "INT", 10}},
         {{"L-1", "INT", 20}, {"L-2", "INT", 1}, {"L-3", "INT", 0}},
         {},
         {"L-2 INT 1000 1 999 differ", "L-1 INT 10 20 -10 differ", "L-3 INT 10 0 10 differ"},
         0},
    };
    return kCases;
}

TEST(CompareClasses, EachCaseGivesItsVariances) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Comparison result =
            compare(side_of(SourceKind::RunFile, c.ours),
                    side_of(SourceKind::PostingsCsv, c.reference), c.settings);
        std::vector<std::string> lines;
        for (const Variance& v : result.variances) lines.push_back(line_of(v));
        EXPECT_EQ(lines, c.variances);
        EXPECT_EQ(result.counts.matched, c.matched);
        EXPECT_EQ(result.clean(), c.variances.empty());
    }
}

TEST(CompareClasses, CountsAndConceptTotals) {
    const Comparison result = compare(
        side_of(
            SourceKind::RunFile,
            {{"L-1", "INT", 100}, {"L-1", "PRES", 50}, {"L-2", "PRES", 30}, {"L-3", "INT", 18088}}),
        side_of(
            SourceKind::PostingsCsv,
            {{"L-1", "INT", 100}, {"L-1", "PRES", 40}, {"L-3", "INT", 18089}, {"L-4", "ANT", 9}}),
        {});
    EXPECT_EQ(result.counts.matched, 1);
    EXPECT_EQ(result.counts.rounding, 1);
    EXPECT_EQ(result.counts.differ, 1);
    EXPECT_EQ(result.counts.only_ours, 1);       // L-2, a whole loan
    EXPECT_EQ(result.counts.only_reference, 1);  // L-4, a whole loan
    EXPECT_EQ(result.counts.accepted, 0);
    ASSERT_EQ(result.concepts.size(), 3u);
    EXPECT_EQ(result.concepts[0].concept_code, "INT");
    EXPECT_EQ(result.concepts[0].ours, 18188);
    EXPECT_EQ(result.concepts[0].reference, 18189);
    EXPECT_EQ(result.concepts[0].difference, -1);
    EXPECT_EQ(result.concepts[1].concept_code, "PRES");
    EXPECT_EQ(result.concepts[1].difference, 40);
    EXPECT_EQ(result.concepts[2].concept_code, "ANT");  // the reference's, after ours
    EXPECT_EQ(result.concepts[2].ours, 0);
    EXPECT_EQ(result.ours_source, "ours.json (run file, settled now)");
    EXPECT_EQ(result.reference_source, "ref.csv (postings CSV)");
}

TEST(CompareClasses, AcceptedEntriesMarkVariancesAndTheRestAreResolved) {
    Settings settings;
    settings.accepted = {
        {"L-1", "INT", "rate changed after cut-off", 2},
        {"L-2", "", "loan closed in the old system", 3},  // a whole loan
        {"L-3", "PRES", "fixed last month", 4},           // now matched
        {"L-9", "INT", "loan gone", 5},                   // no longer there
    };
    const Comparison result = compare(
        side_of(SourceKind::RunFile,
                {{"L-1", "INT", 100}, {"L-2", "PRES", 30}, {"L-3", "PRES", 5}, {"L-4", "INT", 1}}),
        side_of(SourceKind::PostingsCsv,
                {{"L-1", "INT", 90}, {"L-3", "PRES", 5}, {"L-4", "INT", 9}}),
        settings);
    std::vector<std::string> lines;
    for (const Variance& v : result.variances) lines.push_back(line_of(v));
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "L-2 * 30 - 30 only_ours [PRES 30] accepted: loan closed in the old system",
                  "L-1 INT 100 90 10 differ accepted: rate changed after cut-off",
                  "L-4 INT 1 9 -8 differ"}));
    EXPECT_EQ(result.counts.accepted, 2);
    EXPECT_FALSE(result.clean());
    ASSERT_EQ(result.resolved.size(), 2u);
    EXPECT_EQ(result.resolved[0].loan, "L-3");
    EXPECT_EQ(result.resolved[1].loan, "L-9");

    settings.accepted.push_back({"L-4", "INT", "known", 6});
    EXPECT_TRUE(compare(side_of(SourceKind::RunFile,
                                {{"L-1", "INT", 100}, {"L-2", "PRES", 30}, {"L-4", "INT", 1}}),
                        side_of(SourceKind::PostingsCsv, {{"L-1", "INT", 90}, {"L-4", "INT", 9}}),
                        settings)
                    .clean());
}

TEST(CompareClasses, AcceptedEntriesAreMatchedByTheLoanKey) {
    Settings settings = with_loan_key(true, true);
    settings.accepted = {{" 0l-1 ", "INT", "rate changed", 2}};
    const Comparison result =
        compare(side_of(SourceKind::RunFile, {{"L-1", "INT", 100}}),
                side_of(SourceKind::PostingsCsv, {{"001", "INT", 90}}), settings);
    ASSERT_EQ(result.variances.size(), 2u);
    // L-1 and 001 are no one loan, but the entry's " 0l-1 " is L-1's key.
    EXPECT_EQ(line_of(result.variances[0]),
              "L-1 * 100 - 100 only_ours [INT 100] accepted: rate changed");
    EXPECT_TRUE(result.resolved.empty());
    EXPECT_EQ(result.loan_key.description(), "strip-zeros, upper");
}

TEST(CompareClasses, ALoanOneSideLacksIsAcceptedConceptByConcept) {
    const Side ours = side_of(SourceKind::RunFile, {{"L-2", "INT", 7}, {"L-2", "PRES", 70}});
    const Side reference = side_of(SourceKind::PostingsCsv, {{"L-1", "PRES", 1}});
    Settings settings;
    settings.accepted = {{"L-2", "INT", "new loan", 2}};
    Comparison result = compare(ours, reference, settings);
    ASSERT_EQ(result.variances.size(), 2u);
    EXPECT_FALSE(result.variances[0].accepted);  // PRES is not accepted
    EXPECT_TRUE(result.resolved.empty());        // but the INT entry still occurs

    settings.accepted.push_back({"L-2", "PRES", "new loan", 3});
    result = compare(ours, reference, settings);
    EXPECT_EQ(line_of(result.variances[0]),
              "L-2 * 77 - 77 only_ours [INT 7] [PRES 70] accepted: new loan");
    EXPECT_TRUE(result.resolved.empty());
}

TEST(CompareClasses, LoansInAnotherOrderAndRepeatedMatchAlike) {
    // The reference lists the loans backwards, and L-1 comes back later on ours.
    const Comparison result = compare(
        side_of(SourceKind::RunFile,
                {{"L-1", "INT", 1}, {"L-2", "INT", 2}, {"L-3", "INT", 3}, {"L-1", "INT", 10}}),
        side_of(SourceKind::PostingsCsv,
                {{"L-3", "INT", 3}, {"L-2", "INT", 2}, {"L-1", "INT", 11}}),
        {});
    EXPECT_EQ(result.counts.matched, 3);
    EXPECT_TRUE(result.variances.empty());
}

TEST(CompareClasses, ConceptsInAnotherOrderWithinALoanMatchAlike) {
    // Each side lists the concepts of a loan in its own order, and the
    // second loan's order differs from the first's on each side.
    const Comparison result = compare(
        side_of(SourceKind::RunFile,
                {{"L-1", "INT", 1}, {"L-1", "PRES", 10}, {"L-2", "PRES", 20}, {"L-2", "INT", 2}}),
        side_of(SourceKind::PostingsCsv,
                {{"L-1", "PRES", 10}, {"L-1", "INT", 1}, {"L-2", "INT", 2}, {"L-2", "PRES", 25}}),
        {});
    EXPECT_EQ(result.counts.matched, 3);
    ASSERT_EQ(result.variances.size(), 1u);
    EXPECT_EQ(line_of(result.variances[0]), "L-2 PRES 20 25 -5 differ");
}

TEST(CompareClasses, AmountsBeyondARealsRangeAreRefused) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const struct {
        const char* name;
        std::vector<Row> ours;
        std::vector<Row> reference;
        bool on_reference;
        std::int64_t seq;
        std::string error;
    } cases[] = {
        {"a reference sum",
         {{"L-1", "INT", 1}},
         {{"L-0", "INT", 1}, {"L-1", "INT", 1e308}, {"L-1", "INT", 1e308}},
         true,
         3,
         "the sum of loan \"L-1\", concept \"INT\" is beyond the range of a real"},
        {"one amount of ours",
         {{"L-1", "CARG", 5}, {"L-1", "INT", kInf}},
         {{"L-1", "INT", 1}},
         false,
         2,
         "the amount of loan \"L-1\", concept \"INT\" is not a finite number"},
        {"a sum of ours to the lowest",
         {{"L-1", "INT", -1e308}, {"L-1", "INT", -1e308}},
         {},
         false,
         2,
         "the sum of loan \"L-1\", concept \"INT\" is beyond the range of a real"},
        {"a concept's total of the reference",
         {{"L-1", "INT", 1}, {"L-2", "INT", 1}},
         {{"L-1", "INT", 1e308}, {"L-2", "INT", 1e308}},
         true,
         2,
         "the total of concept \"INT\" is beyond the range of a real"},
        {"the total of a loan only ours has",
         {{"L-1", "INT", 1e308}, {"L-1", "PRES", 1e308}},
         {},
         false,
         2,
         "the total of loan \"L-1\" is beyond the range of a real"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            compare(side_of(SourceKind::RunFile, c.ours),
                    side_of(SourceKind::PostingsCsv, c.reference), {});
            ADD_FAILURE() << "no error";
        } catch (const AmountRangeError& error) {
            EXPECT_EQ(error.what(), c.error);
            EXPECT_EQ(error.reference, c.on_reference);
            EXPECT_EQ(error.seq, c.seq);
        }
    }
}

TEST(Amounts, DecimalsAndRoundingAsWritten) {
    EXPECT_EQ(decimals_of(18088), 0);
    EXPECT_EQ(decimals_of(12.5), 1);
    EXPECT_EQ(decimals_of(100.01), 2);
    EXPECT_EQ(decimals_of(0.1 + 0.2), 1);  // 0.30000000000000004, written 0.3
    EXPECT_EQ(decimals_of(121.18550400000002), 6);
    EXPECT_EQ(decimals_of(0.0123456789012345), kManyDecimals);
    EXPECT_EQ(decimals_of(1e300), 0);
    EXPECT_EQ(decimals_of(5e-324), kManyDecimals);
    EXPECT_EQ(rounded(0.010000000000005116, 2), 0.01);
    EXPECT_EQ(rounded(0.1 + 0.2, 1), 0.3);
    EXPECT_EQ(rounded(1e300, 2), 1e300);
    EXPECT_TRUE(std::isinf(rounded(INFINITY, 2)));
}

// A difference is that of the amounts as their real texts show them, to 15
// significant digits, so that the real text and the shortest number of it
// (CSV, JSON) read alike.
TEST(Amounts, DifferencesOfTheAmountsAsWritten) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const struct {
        double ours;
        double reference;
        const char* difference;  // shortest form that reads back
    } cases[] = {
        // The module's charge amounts carry binary noise past 15 digits.
        {121.18550400000002, 126.186, "-5.000496"},
        {183.81451199999998, 188.815, "-5.000488"},
        {290.97451599999994, 295.975, "-5.000484"},
        {12.5000490000001, 12.5000490000001 + 5, "-5"},
        {100.01, 100, "0.01"},
        {0.1 + 0.2, 0.3, "0"},
        {18088, 18089, "-1"},
        {1.00000000000001, 1, "1e-14"},
        {-0.0, 0.0, "0"},
        {0.000123456789012345, 0.000123456789012344, "1e-18"},
        // Beyond 18 digits the texts are not worked on exactly, but the
        // difference still has 15 digits at the most.
        {123456789012345, 0.000123456789012345, "123456789012345"},
        {1e20, 1, "1e+20"},
        {999999999999999, -999999999999999, "2e+15"},
        {1e300, -1e300, "2e+300"},
        {5e-324, 0, "5e-324"},
        {kInf, 1, "inf"},
        {kInf, kInf, "0"},
        {-kInf, kInf, "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ours << " - " << c.reference);
        const double d = difference(c.ours, c.reference);
        char text[64];
        const auto end = std::to_chars(text, text + sizeof text, d).ptr;
        EXPECT_EQ(std::string(text, end), c.difference);
        // Written as real text, it reads back as itself.
        if (std::isfinite(d)) {
            EXPECT_EQ(as_written(d), d);
        }
    }
    EXPECT_TRUE(std::isnan(difference(std::nan(""), 1)));
}

}  // namespace
}  // namespace talvo::standin::compare
