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

// One posting of a side, without an employee number. The codes are plain pointers, which suffices
// because the rows here are built from string literals.
struct Row {
    const char* loan;
    const char* concept_code;
    double amount;
};

// Every row gets the employee "E-1", so two sides made here never differ by employee; a test of
// that class has to call Side::add itself. Rows are added in the order given, which matters twice:
// the parts of a whole loan are expected in that order, and the seq of an AmountRangeError counts
// these rows from 1.
Side side_of(SourceKind kind, const std::vector<Row>& rows) {
    Side side{kind, kind == SourceKind::PostingsCsv ? "ref.csv" : "ours.json"};
    for (const Row& row : rows) side.add(row.loan, "E-1", row.concept_code, row.amount);
    return side;
}

// One variance as a line: loan, concept, ours, reference, difference, class.
std::string line_of(const Variance& v) {
    // A side without the posting shows as "-", which keeps a missing amount apart from a posted 0:
    // "L-9 * - 500 -500" against "L-3 INT 10 0 10".
    const auto amount = [](const std::optional<Decimal>& a) {
        return a ? a->text() : std::string{"-"};
    };
    // A variance of a whole loan has "*" for its concept, and its amounts are the loan's totals.
    // The loan's postings follow in brackets, so 7 and 70 give "L-2 * 77 - 77 only_ours [INT 7]
    // [PRES 70]".
    std::string line = v.loan + " " + (v.whole_loan() ? "*" : v.concept_code) + " " +
                       amount(v.ours) + " " + amount(v.reference) + " " + amount(v.difference) +
                       " " + std::string{class_name(v.klass)};
    for (const Part& part : v.details().parts)
        line += " [" + part.concept_code + " " + amount(part.amount) + "]";
    // An entry that names the variance but no longer holds leaves no trace in this line. A test
    // that cares about it reads accepted_for from the details itself.
    if (v.accepted) line += " accepted: " + v.details().reason;
    return line;
}

// One comparison and what it must give. An empty settings member means the defaults, under which a
// difference of 1 is rounding and even 0.00000000000000004 is not yet a match.
struct Case {
    const char* name;
    std::vector<Row> ours;
    std::vector<Row> reference;
    Settings settings;
    std::vector<std::string> variances;  // largest first
    // Counts pairs of loan and concept, not rows or loans: PRES 100 and PRES 20 against PRES 120
    // is one match.
    std::int64_t matched;
};

// The map goes from the reference's code to ours: a reference posting under INTERES is compared as
// INT. Our own codes are the target, so the direction must not be swapped.
Settings with_map() {
    Settings settings;
    settings.concept_map = {{"INTERES", "INT"}};
    return settings;
}

// Both switches affect how loans are paired, not how they are shown: with strip_zeros, 00123 and
// 123 are one loan, and its variance still reads 00123.
Settings with_loan_key(bool strip_zeros, bool upper) {
    Settings settings;
    settings.loan_key.strip_zeros = strip_zeros;
    settings.loan_key.upper = upper;
    return settings;
}

// The limit goes through Decimal::of, so 0.01 is exactly one hundredth and 100.01 against 100
// falls on the limit instead of just past it.
Settings with_tolerance(double tolerance) {
    Settings settings;
    settings.tolerance = Decimal::of(tolerance);
    return settings;
}

// Built on the first call and kept until the program ends, so the reference returned stays valid
// for the loop that walks it.
const std::vector<Case>& cases() {
    // The limits include their own value: 100 against 100.5 matches at a tolerance of 0.5, and
    // 18088 against 18089 is still rounding. The tolerance is tried first, so a difference inside
    // it gives no variance at all. Order goes by the size of the difference without its sign: 999
    // comes before -10 and 10, and those two stay in loan order. Where two loans or concepts that
    // failed to pair have equal sizes, ours comes before the reference's.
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
        {"difference of the shortest texts",
         {{"L-1", "INT", 0.3}, {"L-2", "CARG", 121.18550400000002}, {"L-3", "CARG", 0.1 + 0.2}},
         {{"L-1", "INT", 0.1}, {"L-2", "CARG", 126.186}, {"L-3", "CARG", 0.3}},
         {},
         {"L-2 CARG 121.18550400000002 126.186 -5.00049599999998 differ",
          "L-1 INT 0.3 0.1 0.2 rounding",
          "L-3 CARG 0.30000000000000004 0.3 0.00000000000000004 rounding"},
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
        // The checks below are shared by all cases, so without the name a failure would not tell
        // which row it came from.
        SCOPED_TRACE(c.name);
        // Ours goes first and the reference second. The difference is ours minus reference, so
        // swapping the two would turn the signs and exchange only_ours with only_reference.
        const Comparison result =
            compare(side_of(SourceKind::RunFile, c.ours),
                    side_of(SourceKind::PostingsCsv, c.reference), c.settings);
        std::vector<std::string> lines;
        for (const Variance& v : result.variances) lines.push_back(line_of(v));
        // Comparing the whole lists checks the order and the number of variances along with their
        // text.
        EXPECT_EQ(lines, c.variances);
        EXPECT_EQ(result.counts.matched, c.matched);
        // No case here accepts anything, so clean() must be true exactly when the list is empty.
        // With accepted entries the two can differ, as later tests show.
        EXPECT_EQ(result.clean(), c.variances.empty());
    }
}

// One loan or posting for each class but the accepted ones and employees: L-1 INT matches, L-3 INT
// is off by 1, L-1 PRES is off by 10, and L-2 and L-4 are each on one side.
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
    // Asserted rather than expected, because the lines below index the three totals and must not
    // run on a shorter list.
    ASSERT_EQ(result.concepts.size(), 3u);
    EXPECT_EQ(result.concepts[0].concept_code, "INT");
    // Totals take in every posting of the concept, matched or not: 100 + 18088 for ours, 100 +
    // 18089 for the reference, hence -1.
    EXPECT_EQ(result.concepts[0].ours.text(), "18188");
    EXPECT_EQ(result.concepts[0].reference.text(), "18189");
    EXPECT_EQ(result.concepts[0].difference.text(), "-1");
    EXPECT_EQ(result.concepts[1].concept_code, "PRES");
    // The loan that only ours has counts too: 50 + 30 against 40 leaves 40. Leaving L-2 out would
    // give 10.
    EXPECT_EQ(result.concepts[1].difference.text(), "40");
    EXPECT_EQ(result.concepts[2].concept_code, "ANT");  // the reference's, after ours
    EXPECT_EQ(result.concepts[2].ours.text(), "0");
    // The source text joins the side's file name with its kind in words, so it depends on both
    // arguments given to Side.
    EXPECT_EQ(result.ours_source, "ours.json (run file, settled now)");
    EXPECT_EQ(result.reference_source, "ref.csv (postings CSV)");
}

TEST(CompareClasses, AcceptedEntriesMarkVariancesAndTheRestAreResolved) {
    Settings settings;
    // None of these entries gives a difference, so each accepts its variance whatever the amount.
    // An empty concept stands for the loan as a whole.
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
    // Accepted variances stay in the list and keep their place by size: 30, 10, then 8. Acceptance
    // marks a variance; it does not remove it.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "L-2 * 30 - 30 only_ours [PRES 30] accepted: loan closed in the old system",
                  "L-1 INT 100 90 10 differ accepted: rate changed after cut-off",
                  "L-4 INT 1 9 -8 differ"}));
    // L-4 is the one variance left open, and a single open one is enough to make the result not
    // clean.
    EXPECT_EQ(result.counts.accepted, 2);
    EXPECT_FALSE(result.clean());
    ASSERT_EQ(result.resolved.size(), 1u);  // L-9 is on neither side: it never occurred
    EXPECT_EQ(result.resolved[0].loan, "L-3");
    ASSERT_EQ(result.unmatched_accepted.size(), 1u);
    EXPECT_EQ(result.unmatched_accepted[0].entry.loan, "L-9");

    // With L-4 accepted, nothing is open. L-3 was also dropped from both sides, so the entries for
    // L-3 and L-9 now name loans that are nowhere, and that alone does not make a comparison
    // unclean.
    settings.accepted.push_back({"L-4", "INT", "known", 6});
    EXPECT_TRUE(compare(side_of(SourceKind::RunFile,
                                {{"L-1", "INT", 100}, {"L-2", "PRES", 30}, {"L-4", "INT", 1}}),
                        side_of(SourceKind::PostingsCsv, {{"L-1", "INT", 90}, {"L-4", "INT", 9}}),
                        settings)
                    .clean());
}

// An acceptance with a difference holds while the variance's difference
// stays within the tolerance of it; otherwise the variance is open again.
TEST(CompareClasses, AnAcceptanceHoldsOnlyForTheDifferenceAccepted) {
    // Fills the last field of an entry, the difference it was accepted for. An entry that leaves
    // the field out holds for any amount.
    const auto at = [](double d) { return std::optional<Decimal>{Decimal::of(d)}; };
    // What counts is how far the difference has moved from the accepted one, sign included. From
    // -1 to -0.75 is 0.25, within 0.5, so the entry holds; from -1 to -1.25 is also 0.25, but past
    // 0.2, so it does not. From -1 to 1 is a move of 2, although the sizes are equal.
    const struct {
        const char* name;
        std::vector<Row> ours;
        std::vector<Row> reference;
        AcceptedEntry entry;
        double tolerance;
        std::string line;  // of the one variance
    } cases[] = {
        {"the same difference",
         {{"L-1", "INT", 18088}},
         {{"L-1", "INT", 18089}},
         {"L-1", "INT", "rounding", 1, at(-1)},
         0,
         "L-1 INT 18088 18089 -1 rounding accepted: rounding"},
        {"moved by 100,000",
         {{"L-1", "INT", 18088}},
         {{"L-1", "INT", 118089}},
         {"L-1", "INT", "rounding", 1, at(-1)},
         0,
         "L-1 INT 18088 118089 -100001 differ accepted for -1: rounding"},
        {"moved within the tolerance",
         {{"L-1", "INT", 18088.5}},
         {{"L-1", "INT", 18089.25}},
         {"L-1", "INT", "r", 1, at(-1)},
         0.5,
         "L-1 INT 18088.5 18089.25 -0.75 rounding accepted: r"},
        {"moved just past it",
         {{"L-1", "INT", 18088.5}},
         {{"L-1", "INT", 18089.75}},
         {"L-1", "INT", "r", 1, at(-1)},
         0.2,
         "L-1 INT 18088.5 18089.75 -1.25 differ accepted for -1: r"},
        {"no difference: any amount",
         {{"L-1", "INT", 18088}},
         {{"L-1", "INT", 999999}},
         {"L-1", "INT", "any", 1},
         0,
         "L-1 INT 18088 999999 -981911 differ accepted: any"},
        {"the sign counts",
         {{"L-1", "INT", 18089}},
         {{"L-1", "INT", 18088}},
         {"L-1", "INT", "r", 1, at(-1)},
         0,
         "L-1 INT 18089 18088 1 rounding accepted for -1: r"},
        {"a whole loan of ours",
         {{"L-2", "PRES", 30}, {"L-2", "INT", 5}},
         {},
         {"L-2", "", "new", 1, at(35)},
         0,
         "L-2 * 35 - 35 only_ours [PRES 30] [INT 5] accepted: new"},
        {"a whole loan of ours grown",
         {{"L-2", "PRES", 30}, {"L-2", "INT", 6}},
         {},
         {"L-2", "", "new", 1, at(35)},
         0,
         "L-2 * 36 - 36 only_ours [PRES 30] [INT 6] accepted for 35: new"},
        {"a loan of the reference by its part",
         {},
         {{"L-9", "ANT", 500}},
         {"L-9", "ANT", "gone", 1, at(-500)},
         0,
         "L-9 * - 500 -500 only_reference [ANT 500] accepted: gone"},
        {"its part moved",
         {},
         {{"L-9", "ANT", 600}},
         {"L-9", "ANT", "gone", 1, at(-500)},
         0,
         "L-9 * - 600 -600 only_reference [ANT 600]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        // The same tolerance decides both whether amounts match and whether an acceptance still
        // holds. A case must therefore keep its difference above it, as 0.75 is above 0.5, or
        // there would be no variance to look at.
        settings.tolerance = Decimal::of(c.tolerance);
        settings.accepted = {c.entry};
        const Comparison result = compare(side_of(SourceKind::RunFile, c.ours),
                                          side_of(SourceKind::PostingsCsv, c.reference), settings);
        ASSERT_EQ(result.variances.size(), 1u);
        const Variance& v = result.variances[0];
        std::string line = line_of(v);
        // Set when an entry covers the variance but its difference has moved too far; the value is
        // the one accepted, not the present one. A whole loan whose entry names just a part, like
        // ANT moved from -500 to -600, is left open without it, so that expected line ends after
        // the brackets.
        if (v.details().accepted_for)
            line += " accepted for " + v.details().accepted_for->text() + ": " + v.details().reason;
        EXPECT_EQ(line, c.line);
        // There is exactly one variance, so the result is clean just when that one is accepted.
        EXPECT_EQ(result.clean(), v.accepted);
        EXPECT_TRUE(result.resolved.empty());  // an entry that no longer holds still occurs
        // The tallies are indexed by the numeric value of the class, so the order of the
        // enumerators and the layout of this array have to stay in step.
        const ClassTally& tally = result.classes[static_cast<std::size_t>(v.klass)];
        // An accepted variance moves from the open tally of its class to the accepted one and is
        // not counted in both.
        EXPECT_EQ(tally.accepted.count, v.accepted ? 1 : 0);
        EXPECT_EQ(tally.open.count, v.accepted ? 0 : 1);
    }
}

// Employee numbers that differ are a variance of the loan, of its own class;
// a reference without employee numbers gives none.
TEST(CompareClasses, EmployeeNumbersThatDifferAreAVarianceOfTheirOwn) {
    // Added by hand because side_of gives every row the same employee. L-1 differs by employee
    // alone, L-2 by amount alone, and L-3 has no employee in the reference.
    Side ours{SourceKind::RunFile, "ours.json"};
    ours.add("L-1", "E-1", "INT", 100);
    ours.add("L-2", "E-2", "INT", 50);
    ours.add("L-3", "E-3", "INT", 7);
    Side reference{SourceKind::PostingsCsv, "ref.csv"};
    reference.add("L-1", "E-9", "INT", 100);
    reference.add("L-2", "E-2", "INT", 40);
    reference.add("L-3", "", "INT", 7);  // no employee given
    Settings settings;
    // The employee variance is accepted under the loan with no concept, at a difference of zero,
    // since the loan's amounts agree.
    settings.accepted = {{"L-1", "", "moved to another employee", 2, Decimal{}}};
    // The same sides are compared without the entry and then with it, so that everything but the
    // acceptance is seen to stay the same.
    for (const bool accepted : {false, true}) {
        SCOPED_TRACE(accepted);
        const Comparison result = compare(ours, reference, accepted ? settings : Settings{});
        // The employee variance comes second: L-2's difference of 10 is larger.
        ASSERT_EQ(result.variances.size(), 2u);
        EXPECT_EQ(line_of(result.variances[0]), "L-2 INT 50 40 10 differ");
        const Variance& v = result.variances[1];
        EXPECT_EQ(v.klass, VarianceClass::Employee);
        EXPECT_EQ(v.employee + " " + v.details().reference_employee, "E-1 E-9");
        // The entry names no concept, yet the variance is not one of a whole loan: both sides have
        // L-1, and whole_loan() is for a loan that one side lacks.
        EXPECT_FALSE(v.whole_loan());
        EXPECT_EQ(v.accepted, accepted);
        EXPECT_EQ(result.counts.employee, 1);
        // L-1 INT and L-3 INT. A different employee does not stop the amounts of a loan from being
        // compared.
        EXPECT_EQ(result.counts.matched, 2);  // its postings still match
        EXPECT_EQ(result.classes[static_cast<std::size_t>(VarianceClass::Employee)].open.count,
                  accepted ? 0 : 1);
    }
}

// An entry that names a loan and concept neither side has accepts nothing:
// it is told apart from a resolved one, with the code it likely meant; a map
// entry the reference never posts is told too.
TEST(CompareClasses, EntriesAndMapCodesThatMatchNothingAreTold) {
    Settings settings;
    // INTERES is posted by the reference below and CARGO is not, so just the second is to be
    // reported as unused.
    settings.concept_map = {{"INTERES", "INT"}, {"CARGO", "CARG"}};
    // Entries are looked up by our codes. INTERES is the reference's code, so that entry finds
    // nothing, and the map supplies INT as the likely meaning; PRESS is close to PRES, a code the
    // loan has. For L-7 there is no loan to take a suggestion from.
    settings.accepted = {
        {"L-1", "INTERES", "written the reference's way", 2},
        {"L-1", "PRESS", "misspelt", 3},
        {"L-1", "PRES", "now matched", 4},
        {"L-7", "INT", "no such loan", 5},
        {"L-7", "", "no such loan either", 6},
        {"L-1", "", "the loan, now matched", 7},
    };
    const Comparison result = compare(
        side_of(SourceKind::RunFile, {{"L-1", "INT", 100}, {"L-1", "PRES", 50}}),
        side_of(SourceKind::PostingsCsv, {{"L-1", "INTERES", 100}, {"L-1", "PRES", 50}}), settings);
    // With no variances at all, an entry can end up in just two places: resolved if its loan and
    // concept are there and now match, unmatched if they are not.
    EXPECT_TRUE(result.variances.empty());
    std::vector<std::string> resolved;
    // The reasons differ from entry to entry, so they serve to identify the entries and show that
    // their order is kept.
    for (const AcceptedEntry& entry : result.resolved) resolved.push_back(entry.reason);
    EXPECT_EQ(resolved, (std::vector<std::string>{"now matched", "the loan, now matched"}));
    std::vector<std::string> unmatched;
    for (const Comparison::Unmatched& u : result.unmatched_accepted) {
        unmatched.push_back(u.entry.reason + " -> " + u.meant.value_or("-"));
    }
    EXPECT_EQ(unmatched,
              (std::vector<std::string>{"written the reference's way -> INT", "misspelt -> PRES",
                                        "no such loan -> -", "no such loan either -> -"}));
    EXPECT_EQ(result.unused_map_codes, std::vector<std::string>{"CARGO"});
}

// The loan number of an entry goes through the same key as the postings: " 0l-1 " loses its blanks
// and its leading zero, and its letter is raised, which gives L-1. The reference's 001 becomes 1,
// a different loan.
TEST(CompareClasses, AcceptedEntriesAreMatchedByTheLoanKey) {
    Settings settings = with_loan_key(true, true);
    settings.accepted = {{" 0l-1 ", "INT", "rate changed", 2}};
    const Comparison result =
        compare(side_of(SourceKind::RunFile, {{"L-1", "INT", 100}}),
                side_of(SourceKind::PostingsCsv, {{"001", "INT", 90}}), settings);
    // Two whole loans, one on each side. Ours is first because 100 is larger than 90.
    ASSERT_EQ(result.variances.size(), 2u);
    // L-1 and 001 are no one loan, but the entry's " 0l-1 " is L-1's key.
    EXPECT_EQ(line_of(result.variances[0]),
              "L-1 * 100 - 100 only_ours [INT 100] accepted: rate changed");
    EXPECT_TRUE(result.resolved.empty());
    EXPECT_EQ(result.loan_key.description(), "strip-zeros, upper");
}

TEST(CompareClasses, ALoanOneSideLacksIsAcceptedConceptByConcept) {
    // Kept as variables because both are compared twice, with one entry and then with two.
    const Side ours = side_of(SourceKind::RunFile, {{"L-2", "INT", 7}, {"L-2", "PRES", 70}});
    const Side reference = side_of(SourceKind::PostingsCsv, {{"L-1", "PRES", 1}});
    Settings settings;
    settings.accepted = {{"L-2", "INT", "new loan", 2}};
    Comparison result = compare(ours, reference, settings);
    // L-2 with 77 comes before L-1, which only the reference has, with 1.
    ASSERT_EQ(result.variances.size(), 2u);
    EXPECT_FALSE(result.variances[0].accepted);  // PRES is not accepted
    EXPECT_TRUE(result.resolved.empty());        // but the INT entry still occurs

    // Now every part of L-2 has its own entry, and together they accept the loan. One concept out
    // of two was not enough, since 70 of the 77 would have gone unnoticed.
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
    // One match per loan. L-1's two postings, 1 and 10, are summed to 11 although other loans
    // stand between them, so a loan must not be closed when the next one begins.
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
    // Both concepts of L-1 and the INT of L-2. Pairing by position instead of by code would set
    // INT 1 against PRES 10.
    EXPECT_EQ(result.counts.matched, 3);
    ASSERT_EQ(result.variances.size(), 1u);
    EXPECT_EQ(line_of(result.variances[0]), "L-2 PRES 20 25 -5 differ");
}

TEST(CompareClasses, AmountsBeyondARealsRangeAreRefused) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // The error names the side and the row, counted from 1, at which the amount, sum or total went
    // wrong. In the first case the sum of L-1 overflows at its second posting, the third row of
    // the side. Twice 1e308 is a short decimal but larger than a double can hold; 1e300 + 1 is in
    // range but would take 301 digits. Each limit has its own message.
    const struct {
        const char* name;
        std::vector<Row> ours;
        std::vector<Row> reference;
        // Whether the error is put down to the reference. A difference involves both sides; here
        // it is put down to ours.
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
         {{"L-1", "INT", 1e308}},
         {{"L-1", "INT", 1e308}, {"L-2", "INT", 1e308}},
         true,
         2,
         "the total of concept \"INT\" is beyond the range of a real"},
        {"a sum beyond a decimal's digits",
         {{"L-1", "INT", 1}},
         {{"L-1", "INT", 1e300}, {"L-1", "INT", 1}},
         true,
         2,
         "the sum of loan \"L-1\", concept \"INT\" needs more than 38 digits to be worked out "
         "exactly"},
        {"a difference beyond a decimal's digits",
         {{"L-1", "INT", 1e300}},
         {{"L-1", "INT", 1}},
         false,
         1,
         "the difference of loan \"L-1\", concept \"INT\" needs more than 38 digits to be "
         "worked out exactly"},
        {"the total of a loan only ours has",
         {{"L-1", "INT", 1e308}, {"L-1", "PRES", 1e308}},
         {},
         false,
         2,
         "the total of loan \"L-1\" is beyond the range of a real"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Caught by hand because the message, side and row are all checked. An exception of
        // another type is not caught here and fails the test.
        try {
            compare(side_of(SourceKind::RunFile, c.ours),
                    side_of(SourceKind::PostingsCsv, c.reference), {});
            // Without this line a comparison that returns normally would skip the checks and pass.
            ADD_FAILURE() << "no error";
        } catch (const AmountRangeError& error) {
            EXPECT_EQ(error.what(), c.error);
            EXPECT_EQ(error.reference, c.on_reference);
            EXPECT_EQ(error.seq, c.seq);
        }
    }
}

// A posted amount is the shortest text of its real; sums and differences
// are exact on those texts.
TEST(Amounts, TheShortestTextOfAReal) {
    // The digits are the fewest that read back as the same double, written out without an
    // exponent. The literal 9007199254740993.0 lies between two doubles and is already ...992
    // before Decimal sees it. The last two rows are the smallest and the largest positive double:
    // 323 zeros after the point, and 17 digits followed by 292 zeros.
    const std::pair<double, std::string> cases[] = {
        {18088, "18088"},
        {-500, "-500"},
        {12.5, "12.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {121.18550400000002, "121.18550400000002"},
        {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"},
        {-0.0, "0"},
        {9007199254740993.0, "9007199254740992"},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        const Decimal d = Decimal::of(value);
        EXPECT_EQ(d.text(), text);
        // Negative zero passes as well: its sign is dropped in the text, but 0.0 and -0.0 compare
        // equal as doubles.
        EXPECT_EQ(d.to_double(), value);  // reads back as the same real
    }
}

TEST(Amounts, SumsAndDifferencesAreExact) {
    // What limits a result is the span of its digits, not its size. 123456789012345 and
    // 0.000123456789012345 need 15 + 18 = 33 digits and fit in 38; 5e-324 + 1 would need over 300.
    // 1e300 less -1e300 is 2e300, a single digit with zeros behind it, and fits.
    const struct {
        double a;
        double b;
        std::string sum;         // "none": beyond a decimal's digits
        std::string difference;  // a - b
    } cases[] = {
        {0.1, 0.2, "0.3", "-0.1"},
        {100.01, 100, "200.01", "0.01"},
        {121.18550400000002, 126.186, "247.37150400000002", "-5.00049599999998"},
        {0.30000000000000004, 0.3, "0.60000000000000004", "0.00000000000000004"},
        {1e20, 1, "100000000000000000001", "99999999999999999999"},
        {123456789012345, 0.000123456789012345, "123456789012345.000123456789012345",
         "123456789012344.999876543210987655"},
        {1e300, -1e300, "0", "2" + std::string(300, '0')},
        {1e300, 1, "none", "none"},
        {5e-324, 1, "none", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a << " and " << c.b);
        // Both operations return nothing when the exact result does not fit, instead of rounding
        // it, so a caller has to test the result before using it.
        const std::optional<Decimal> s = sum(Decimal::of(c.a), Decimal::of(c.b));
        const std::optional<Decimal> d = difference(Decimal::of(c.a), Decimal::of(c.b));
        EXPECT_EQ(s ? s->text() : "none", c.sum);
        EXPECT_EQ(d ? d->text() : "none", c.difference);
    }
}

TEST(Amounts, OrderedByValueWhateverTheirDigits) {
    const Decimal tenth = Decimal::of(0.1);
    const Decimal one = Decimal::integer(1);
    EXPECT_TRUE(tenth < one);
    EXPECT_TRUE(one.negated() < tenth.negated());
    // The quotient rounds to the double just below 1e20, 16384 less, so two neighbouring doubles
    // of 20 digits must still be told apart.
    EXPECT_TRUE(Decimal::of(1e20) > Decimal::of(99999999999999991611392.0 / 1000));
    EXPECT_EQ(*sum(tenth, Decimal::of(0.2)), Decimal::of(0.3));  // 3e-1, whatever its units
    EXPECT_EQ(Decimal::integer(100), Decimal::of(1e2));
    EXPECT_TRUE(Decimal::of(-0.0) == Decimal{});
    // The smallest positive double must not be taken for zero.
    EXPECT_TRUE(Decimal::of(5e-324) > Decimal{});
}

// The sorting key of a size orders magnitudes as the decimals do, whatever
// their units and exponents: equal values (5 and 5.000, 3e-1 and 0.30)
// have equal keys.
TEST(Amounts, MagnitudeKeysOrderAsMagnitudes) {
    // Several texts are equal in size but written differently, such as 5, 5.000 and -5. Others are
    // as close as they can be: 38 nines and 1e38 are one apart, and a key that went through a
    // double would make them equal.
    const std::string texts[] = {
        "0",
        "-0.000",
        "5",
        "5.000",
        "-5",
        "4.99999999999999",
        "5.00000000000001",
        "50",
        "0.5",
        "0.30",
        "3e-1",
        "99999999999999999999999999999999999999",
        "1e38",
        "0.00000000000000004",
        "123456789012345.000123456789012345",
        "1e300",
        "1e-320",
    };
    // Every text meets every other in both orders, and itself, so a key that is right one way
    // round and wrong the other is caught.
    for (const std::string& a_text : texts) {
        for (const std::string& b_text : texts) {
            SCOPED_TRACE(a_text + " and " + b_text);
            // Parsed from text because a double could not carry the longer ones: 38 nines would
            // become 1e38.
            const Decimal a = *Decimal::parse(a_text);
            const Decimal b = *Decimal::parse(b_text);
            EXPECT_EQ(a.magnitude_key() <=> b.magnitude_key(), a.magnitude() <=> b.magnitude());
        }
    }
}

// Once an amount has a fault, later additions do not replace it. In the fifth case the NaN comes
// first, and the two 1e308 after it would on their own give BeyondReal, yet NotFinite stays.
TEST(Amounts, ASumKeepsItsFirstFault) {
    const struct {
        std::vector<double> amounts;
        SumFault fault;
    } cases[] = {
        {{1, 2.5}, SumFault::None},
        {{1e308, 1e308}, SumFault::BeyondReal},
        {{-1e308, -1e308}, SumFault::BeyondReal},
        {{1e300, 1}, SumFault::TooManyDigits},
        {{1, std::numeric_limits<double>::quiet_NaN(), 1e308, 1e308}, SumFault::NotFinite},
        {{-std::numeric_limits<double>::infinity()}, SumFault::NotFinite},
    };
    for (const auto& c : cases) {
        // A new sum for each case, as a fault would otherwise carry over into the next one.
        Amount amount;
        for (const double a : c.amounts) amount.add(a);
        EXPECT_EQ(amount.fault(), c.fault) << c.amounts.size();
    }
}

}  // namespace
}  // namespace talvo::standin::compare
