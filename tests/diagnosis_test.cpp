// The diagnosis of variances with the real module: for loans whose
// reference was made by settling the loan with one input changed, the
// diagnosis finds that alternative; a variance no alternative explains says
// so; a loan is settled at most as often as the bound allows.
#include "standin/compare/diagnosis.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "settle_harness.h"
#include "standin/compare/compare_outputs.h"
#include "standin/compare/comparison.h"

namespace {

using namespace talvo;
using namespace talvo::standin::compare;
namespace harness = talvo::testing;
using harness::Json;

// The loans of a run file, as a comparison finds them.
class RunInputs final : public LoanInputs {
public:
    // Takes the run over by value, so the references handed to the callbacks point into this
    // object and last as long as it does.
    explicit RunInputs(standin::RunFile run) : run_(std::move(run)) {}
    // Calls `each` in the file's order for each loan whose number is wanted. Two loans with one
    // number give two calls, and a number that no loan has is passed over without a sign.
    void find(
        const std::set<std::string, std::less<>>& numbers,
        const std::function<void(const standin::RunData&, const standin::Loan&)>& each) override {
        for (const standin::Loan& loan : run_.loans) {
            if (numbers.count(records::get(loan.record, records::MSP_PRESTAMO)) != 0) {
                each(run_.data, loan);
            }
        }
    }
    // Repeated numbers are passed on as often as they occur.
    void each_loan_number(const std::function<void(std::string_view)>& each) override {
        for (const standin::Loan& loan : run_.loans) {
            each(records::get(loan.record, records::MSP_PRESTAMO));
        }
    }

private:
    standin::RunFile run_;
};

// Files all postings under P-1 and E-1, so both sides of a comparison meet on the same loan and
// employee and can differ only in concept code and amount.
Side side_of(SourceKind kind, const std::vector<harness::Posting>& postings) {
    Side side{kind, "test"};
    for (const auto& [code, amount] : postings) side.add("P-1", "E-1", code, amount);
    return side;
}

// Both our side and most references come through here, so the edited input is the only thing that
// can set their amounts apart.
std::vector<harness::Posting> settled(const Json& run) {
    return harness::postings_of(harness::settle_one(run).postings);
}

using Edit = std::function<void(Json&)>;

// Returns a reference into `run`, so an edit changes the run in place.
Json& loan(Json& run) {
    return run["loans"][0];
}

// The base loan: periodic method, simple rate, 360-day year, balance
// 1,000,000, rate 12: interest 10,000 and instalment 50,000.
const Edit kCompound12 = [](Json& run) {
    // Replaces the whole INT settings object, so nothing set there earlier survives.
    run["concept_settings"]["INT"] = {{"MSP:TipInt", "A"}, {"MSP:NPer", "12"}};
};
// Leaves the last interest date alone; the cases that need one add it after this edit.
const Edit kDayCount = [](Json& run) {
    run["settings"]["MSP:TpCalcInt"] = "D";
    loan(run)["MSP:Per_I"] = 30;
};
// With this minimum the loan settles otherwise than with 0, and the charge minimum case rests on
// that difference.
const Edit kCharge = [](Json& run) {
    run["concepts"][0]["CMP:CPTO_C"] = "CARG";
    run["concepts"][0]["CMP:Vlr_Minimo"] = 2000000;
    loan(run)["MSP:Prc_Cargo"] = 1.25;
    loan(run)["MSP:Vlr_Base"] = 1000000;
};

// A case gives its reference either as an edit, settled by the module, or as postings; when the
// edit is set, the postings are not used. An empty `found` means that no alternative may match,
// and an empty `text` is not checked.
struct Case {
    const char* name;
    Edit ours;                                         // the loan as we settle it
    Edit reference;                                    // the loan as the reference settled it
    std::vector<harness::Posting> reference_postings;  // instead, when given
    std::vector<std::string> found;
    std::string text;  // the first finding's, when checked
};

TEST(Diagnosis, FindsTheOneInputTheReferenceSettledOtherwise) {
    const std::vector<Case> cases{
        {"year basis",
         [](Json& run) { loan(run)["MSP:Tipo_Ano"] = "J"; },
         [](Json& run) { loan(run)["MSP:Tipo_Ano"] = "360"; },
         {},
         {"year_basis"},
         "MSP:Tipo_Ano were 360 (it is J)"},
        {"method code",
         [](Json& run) {
             // The date and the period are the same on both sides, which leaves the method code as
             // the one difference.
             loan(run)["MSP:F_Ult_Int"] = "2024-02-29";
             loan(run)["MSP:Per_I"] = 30;
         },
         [](Json& run) {
             loan(run)["MSP:F_Ult_Int"] = "2024-02-29";
             loan(run)["MSP:Per_I"] = 30;
             run["settings"]["MSP:TpCalcInt"] = "D";
         },
         {},
         {"method_code"},
         "MSP:TpCalcInt were D, the day-count method (it is N, the periodic method)"},
        {"rate kind",
         kCompound12,
         [](Json& run) {
             // The reference has S where the diagnosis tries a blank. Both settle at the simple
             // rate, so the amounts agree and the finding is still made.
             run["concept_settings"]["INT"] = {{"MSP:TipInt", "S"}};
         },
         {},
         {"rate_kind"},
         "MSP:TipInt were blank, the simple rate (it is A, the compound rate)"},
        {"periods",
         kCompound12,
         [](Json& run) {
             run["concept_settings"]["INT"] = {{"MSP:TipInt", "A"}, {"MSP:NPer", "24"}};
         },
         {},
         {"periods_24"},
         "MSP:NPer were 24 (it is 12)"},
        // Not yet due on 31.03 with 30 days, due with 15 (and with fewer).
        {"interest period",
         [](Json& run) {
             kDayCount(run);
             loan(run)["MSP:F_Ult_Int"] = "2024-03-16";
         },
         [](Json& run) {
             // 16.03 + 15 days is 31.03, just due, while + 30 days is 15.04. The period decides
             // only whether interest is due, not how many days it covers, so 7, 14 and 15 all
             // reproduce the amount, and the text checked is that of the first, 7.
             kDayCount(run);
             loan(run)["MSP:F_Ult_Int"] = "2024-03-16";
             loan(run)["MSP:Per_I"] = 15;
         },
         {},
         {"interest_period_7", "interest_period_14", "interest_period_15"},
         "MSP:Per_I were 7 (it is 30)"},
        {"last interest date earlier",
         [](Json& run) {
             // 31.01.2024 and 01.03.2024 lie 30 days apart across the leap February, exactly one
             // interest period, so moving the date by one period lands on the reference's date,
             // here backwards and in the next case forwards.
             kDayCount(run);
             loan(run)["MSP:F_Ult_Int"] = "2024-03-01";
         },
         [](Json& run) {
             kDayCount(run);
             loan(run)["MSP:F_Ult_Int"] = "2024-01-31";
         },
         {},
         {"last_interest_earlier"},
         "MSP:F_Ult_Int were 31.01.2024 (it is 01.03.2024)"},
        {"last interest date later",
         [](Json& run) {
             kDayCount(run);
             loan(run)["MSP:F_Ult_Int"] = "2024-01-31";
         },
         [](Json& run) {
             kDayCount(run);
             loan(run)["MSP:F_Ult_Int"] = "2024-03-01";
         },
         {},
         {"last_interest_later"},
         ""},
        {"instalment added back",
         [](Json&) {},
         [](Json& run) { run["balances"][0]["balance"] = 1050000; },
         {},
         {"instalment_added_back"},
         "balance were 1050000, the instalment 50000 added back (it is 1000000)"},
        {"charge minimum",
         kCharge,
         [](Json& run) {
             kCharge(run);
             run["concepts"][0]["CMP:Vlr_Minimo"] = 0;
         },
         {},
         {"charge_minimum_left_out"},
         "CMP:Vlr_Minimo were left out (it is 2000000)"},
        // Interest 1,234,565 × 0.001 = 1234.565: the module posts 1235.
        {"rounding",
         [](Json& run) {
             // The unrounded 1234.565 lies on a half cent. Half to even and rounding down both
             // give 1234.56, so two findings are expected; half up would give 1234.57. The module
             // posts whole amounts here, so the reference is written out by hand.
             loan(run)["MSP:I"] = 1.2;
             run["balances"][0]["balance"] = 1234565;
         },
         {},
         {{"INT", 1234.56}, {"PRES", 50000}},
         {"cents_half_even", "cents_down"},
         "INT 1234.565 were rounded to cents, a half to even: 1234.56"},
        {"none", [](Json&) {}, {}, {{"INT", 12345}, {"PRES", 50000}}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new base run, so no edit carries over to the next.
        Json ours_run = harness::base_run();
        c.ours(ours_run);
        std::vector<harness::Posting> reference = c.reference_postings;
        if (c.reference) {
            Json reference_run = harness::base_run();
            c.reference(reference_run);
            reference = settled(reference_run);
        }
        const Side ours = side_of(SourceKind::RunFile, settled(ours_run));
        Comparison comparison =
            compare(ours, side_of(SourceKind::PostingsCsv, reference), Settings{});
        // An ASSERT, because front() below needs a variance; exactly one also shows that the edit
        // changed a single concept.
        ASSERT_EQ(comparison.variances.size(), 1u);
        // The diagnosis gets our run, not the reference's: it settles our loan again with one
        // input changed and looks for the reference's amount.
        RunInputs inputs{harness::read_run(ours_run)};
        EXPECT_EQ(diagnose_variances(comparison, inputs, &TALVO, Decimal{}), 1u);
        const Variance& v = comparison.variances.front();
        ASSERT_TRUE(v.details().diagnosis);
        std::vector<std::string> found;
        for (const Finding& finding : v.details().diagnosis->matches) {
            found.emplace_back(finding.alternative);
        }
        // Compares names and order, so an additional match fails the case just as a missing one
        // does.
        EXPECT_EQ(found, c.found);
        // The EXPECT above does not stop the test, so front() is guarded against an empty list of
        // matches.
        if (!c.text.empty() && !v.details().diagnosis->matches.empty()) {
            EXPECT_EQ(v.details().diagnosis->matches.front().text, c.text);
        }
        // More than 10 tried shows that the empty result comes from alternatives that failed, not
        // from a diagnosis that tried nothing.
        if (c.found.empty()) {
            EXPECT_EQ(diagnosis_text(*v.details().diagnosis),
                      "no alternative reproduces the reference's amount (" +
                          std::to_string(v.details().diagnosis->tried) + " tried)");
            EXPECT_GT(v.details().diagnosis->tried, 10u);
        }
        EXPECT_LE(v.details().diagnosis->settlements, kMostSettlements);
    }
}

TEST(Diagnosis, SettlesALoanNoMoreThanTheBound) {
    Json run = harness::base_run();
    kCompound12(run);
    // Copied after the compound rate is set, so the number of periods is the only difference.
    Json reference_run = run;
    reference_run["concept_settings"]["INT"]["MSP:NPer"] = "24";
    // The bounds 3 and 5 cut the diagnosis short, and the settlements must then equal the bound
    // itself. Under a bound of 20 or more the list ends on its own: 2 + 3 + 8 + 5 + 1 + 1 = 20.
    for (const std::size_t bound : {std::size_t{3}, std::size_t{5}, kMostSettlements}) {
        SCOPED_TRACE(bound);
        Comparison comparison =
            compare(side_of(SourceKind::RunFile, settled(run)),
                    side_of(SourceKind::PostingsCsv, settled(reference_run)), Settings{});
        RunInputs inputs{harness::read_run(run)};
        // Two limits are passed here: how many variances are diagnosed, then how often a loan is
        // settled. The first is spelled out only to reach the second.
        diagnose_variances(comparison, inputs, &TALVO, Decimal{}, kMostDiagnosed, bound);
        const Variance& v = comparison.variances.front();
        ASSERT_TRUE(v.details().diagnosis);
        // The explanation's two, the method code, year basis and rate kind,
        // 8 other periods, 5 interest periods (no last interest date), the
        // balance and the charge minimum.
        EXPECT_EQ(v.details().diagnosis->settlements, std::min<std::size_t>(bound, 20));
        // periods_24 is the 8th settlement: found only when the bound allows it.
        EXPECT_EQ(v.details().diagnosis->matches.empty(), bound < 9);
    }
}

TEST(Diagnosis, OnlyVariancesWithAReferenceAmountAreDiagnosed) {
    Json run = harness::base_run();
    Comparison comparison =
        compare(side_of(SourceKind::RunFile, settled(run)),
                side_of(SourceKind::PostingsCsv, {{"PRES", 50000}}), Settings{});
    ASSERT_EQ(comparison.variances.size(), 1u);  // ours INT only
    RunInputs inputs{harness::read_run(run)};
    // The reference has no INT amount to reproduce, so the variance is neither counted nor given a
    // diagnosis.
    EXPECT_EQ(diagnose_variances(comparison, inputs, &TALVO, Decimal{}), 0u);
    EXPECT_FALSE(comparison.variances.front().details().diagnosis);
}

// A reference charge of 500 within a tolerance of 600 of none: every
// alternative posts no charge either, as we did, and so reproduces nothing.
TEST(Diagnosis, AnAlternativeThatPostsOursIsNoFinding) {
    Json run = harness::base_run();
    Settings settings;
    // Judged by distance alone, no charge against 500 is off by 500, inside the 600, and each
    // alternative would pass as a match. An amount equal to ours must therefore not count as a
    // finding.
    settings.tolerance = Decimal::integer(600);
    Comparison comparison =
        compare(side_of(SourceKind::RunFile, settled(run)),
                side_of(SourceKind::PostingsCsv, {{"INT", 10000}, {"PRES", 50000}, {"CARG", 500}}),
                settings);
    // The charge is a variance in spite of the tolerance, since only the reference has one.
    ASSERT_EQ(comparison.variances.size(), 1u);
    RunInputs inputs{harness::read_run(run)};
    EXPECT_EQ(diagnose_variances(comparison, inputs, &TALVO, settings.tolerance), 1u);
    const Variance& v = comparison.variances.front();
    ASSERT_TRUE(v.details().diagnosis);
    EXPECT_EQ(v.details().diagnosis->matches.size(), 0u);
}

// Past the bound, the text report says how many were left undiagnosed.
TEST(Diagnosis, TheReportCountsTheVariancesLeftUndiagnosed) {
    Json run = harness::base_run();
    // Ours are INT 10000 and PRES 50000, so both concepts differ and make two variances.
    Comparison comparison =
        compare(side_of(SourceKind::RunFile, settled(run)),
                side_of(SourceKind::PostingsCsv, {{"INT", 10500}, {"PRES", 40000}}), Settings{});
    ASSERT_EQ(comparison.variances.size(), 2u);
    RunInputs inputs{harness::read_run(run)};
    // The limit of 1 leaves the second variance undiagnosed, and the return value counts only the
    // one that was diagnosed.
    EXPECT_EQ(diagnose_variances(comparison, inputs, &TALVO, Decimal{}, 1), 1u);
    std::ostringstream report;
    write_compare_report(comparison, report);
    EXPECT_NE(
        report.str().find("Diagnosis  1 variance settled again with one input changed at a "
                          "time; 0 reproduced; 1 more with a reference amount not diagnosed\n"),
        std::string::npos)
        << report.str();
}

TEST(Diagnosis, RoundsInEachMode) {
    struct Rounding {
        const char* value;
        int places;
        RoundingMode mode;
        const char* rounded;
    };
    const std::vector<Rounding> cases{
        {"1234.565", 2, RoundingMode::HalfUp, "1234.57"},
        {"1234.565", 2, RoundingMode::HalfEven, "1234.56"},
        {"1234.575", 2, RoundingMode::HalfEven, "1234.58"},
        {"1234.565", 2, RoundingMode::Down, "1234.56"},
        {"1234.561", 2, RoundingMode::Up, "1234.57"},
        {"-2.5", 0, RoundingMode::HalfUp, "-3"},
        {"-2.5", 0, RoundingMode::HalfEven, "-2"},
        {"-2.7", 0, RoundingMode::Down, "-2"},
        {"-2.1", 0, RoundingMode::Up, "-3"},
        {"7", 2, RoundingMode::Up, "7"},
        {"0.4999999999999999999999999999999", 0, RoundingMode::HalfUp, "0"},
        {"1e-60", 0, RoundingMode::Up, "1"},
        {"1e-60", 2, RoundingMode::HalfUp, "0"},
    };
    for (const Rounding& c : cases) {
        EXPECT_EQ(Decimal::parse(c.value)->rounded(c.places, c.mode).text(), c.rounded)
            << c.value << " to " << c.places;
    }
}

}  // namespace
