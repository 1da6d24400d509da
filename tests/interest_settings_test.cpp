// The interest settings, their trace line and the choice of method.
#include <gtest/gtest.h>

#include "settle_harness.h"

namespace talvo::testing {
namespace {

// The day-count method fills in a zero MSP:Per_I; the periodic one never does.
bool ran_day_count(const standin::CallResult& call) {
    // This tells the methods apart only for a loan whose MSP:Per_I goes in as zero. A run that
    // gives it a value, such as the 30 set further down, could read as day-count whichever method
    // ran.
    return call.per_i != 0;
}

TEST(MethodChoice, OnlyNInEitherCaseSelectsThePeriodicMethod) {
    // Trailing spaces do not count but a leading one does, and the rest must be N alone: "No" and
    // "Normal" begin with N and still get the day-count method, as does an empty code.
    const std::pair<const char*, bool> cases[] = {
        {"N", true},   {"n", true},  {"N ", true},  {"N   ", true},    {"", false},
        {" N", false}, {"D", false}, {"No", false}, {"Normal", false},
    };
    for (const auto& [code, periodic] : cases) {
        Json run = base_run();
        run["settings"]["MSP:TpCalcInt"] = code;
        EXPECT_EQ(ran_day_count(settle_one(run)), !periodic) << '"' << code << '"';
    }
}

TEST(MethodChoice, WithoutTheSettingTheDefaultIsN) {
    Json run = base_run();
    // A missing setting is not the same as an empty one: "" selects the day-count method in the
    // test above, while an erased key falls back to the default N.
    run["settings"].erase("MSP:TpCalcInt");
    const standin::CallResult call = settle_one(run);
    EXPECT_FALSE(ran_day_count(call));
    // Index 2 is the request for MSP:TpCalcInt, the same position whose arguments InterestServices
    // checks. A new request made before it would shift both tests.
    EXPECT_EQ(std::get<std::string>(call.services[2].result), "N");
}

TEST(SettingsLine, ShowsTheSettingsAsRead) {
    struct Case {
        const char* method;
        const char* rate_kind;  // nullptr: not given
        const char* periods;
        const char* expected;
    };
    // The values are shown after they are cut to size: "Normal" keeps four characters and "Anual"
    // one, and periods that are not a number show as 0. An empty method prints nothing, so two
    // spaces stand before LOC:TIPINT, but an empty or missing rate kind still prints one blank,
    // which makes three before LOC:NPER.
    const Case cases[] = {
        {"N", "A", "12",
         " PARA EL CONCEPTO DE iNTERES  CMP:CPTO_I INT LOC:TpCalcInt N LOC:TIPINT A LOC:NPER 12"},
        {"Normal", "Anual", "No",
         " PARA EL CONCEPTO DE iNTERES  CMP:CPTO_I INT LOC:TpCalcInt Norm LOC:TIPINT A LOC:NPER 0"},
        {"N  ", nullptr, nullptr,
         " PARA EL CONCEPTO DE iNTERES  CMP:CPTO_I INT LOC:TpCalcInt N   LOC:TIPINT   LOC:NPER 0"},
        {"", "", "2.5",
         " PARA EL CONCEPTO DE iNTERES  CMP:CPTO_I INT LOC:TpCalcInt  LOC:TIPINT   LOC:NPER 2.5"},
    };
    for (const Case& c : cases) {
        Json run = base_run();
        run["settings"]["MSP:DEBUGTALVO"] = "1";
        run["settings"]["MSP:TpCalcInt"] = c.method;
        if (c.rate_kind) run["concept_settings"]["INT"]["MSP:TipInt"] = c.rate_kind;
        if (c.periods) run["concept_settings"]["INT"]["MSP:NPer"] = c.periods;
        const standin::CallResult call = settle_one(run);
        // The settings line comes second, after the start line; the assertion ends the test before
        // a shorter trace is indexed past its end.
        ASSERT_GE(call.trace.size(), 2u);
        EXPECT_EQ(call.trace[1], c.expected);
    }
}

TEST(SettingsLine, WrittenOnlyUnderTheGeneralSwitch) {
    Json run = base_run();
    run["settings"]["MSP:TpCalcInt"] = "D";
    run["loans"][0]["MSP:F_Ult_Int"] = "2024-03-20";  // not due: no line of the method
    run["loans"][0]["MSP:Per_I"] = 30;
    EXPECT_TRUE(settle_one(run).trace.empty());

    // The same run is settled again with just this switch changed, so both new lines are due to
    // it.
    run["settings"]["MSP:DEBUGTALVO"] = "1";
    const standin::CallResult call = settle_one(run);
    ASSERT_EQ(call.trace.size(), 2u);
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test.
    EXPECT_EQ(call.trace[1].rfind(" PARA EL CONCEPTO", 0), 0u);
}

TEST(DetailSwitch, FollowsTheInterestConceptAlone) {
    // Periodic lines 1 and 2 follow the detail switch, 3 and 4 the general one.
    struct Case {
        const char* loan_debug;      // Msp:DEBUG of the loan's concept
        const char* interest_debug;  // MSP:Debug of the interest concept
        std::size_t lines;
    };
    const Case cases[] = {
        {"0", "1", 2},  // detail on, general off: lines 1 and 2 only
        {"1", "0", 4},  // general on through the loan concept, detail off: start, settings, 3, 4
        {"1", "1", 6},  // everything
        {"0", "256", 0},
    };
    for (const Case& c : cases) {
        Json run = base_run();
        run["concept_settings"]["PRES"]["Msp:DEBUG"] = c.loan_debug;
        run["concept_settings"]["INT"]["MSP:Debug"] = c.interest_debug;
        EXPECT_EQ(settle_one(run).trace.size(), c.lines) << c.loan_debug << "/" << c.interest_debug;
    }
}

TEST(InterestServices, AllFourSettingsInOrderWithTheirArguments) {
    const standin::CallResult call = settle_one(base_run());
    // The loop below reads up to index 5, so six requests must be there before any is looked at.
    ASSERT_GE(call.services.size(), 6u);
    using standin::ServiceArg;
    const auto text = [](const char* s) { return ServiceArg{std::string{s}}; };
    const ServiceArg zero{std::uint8_t{0}};
    // Texts are compared character by character, so their spelling here has to stay exactly as the
    // request sends it. The fifth argument, N, is the default that applies when the setting is
    // missing.
    EXPECT_EQ(
        call.services[2].args,
        (std::vector<ServiceArg>{text("MSP:TpCalcInt"), zero,
                                 text("Tipo de Calculo De Interses N-Normal , D-Dias"),
                                 text("Afanumerica"), text("N"), ServiceArg{}, ServiceArg{}}));
    const char* names[] = {"MSP:TipInt", "MSP:NPer", "MSP:Debug"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(
            call.services[3 + i].args,
            (std::vector<ServiceArg>{text("INT"), text("No"), text("No"), text(names[i]), zero}));
    }
}

}  // namespace
}  // namespace talvo::testing
