// What one call posts, in which order, and what it asks of the host.
#include <gtest/gtest.h>

#include "settle_harness.h"
#include "standin/run_data.h"

namespace talvo::testing {
namespace {

using standin::CallResult;

// Changes a fresh base run, settles its one loan and checks the trace lines, the postings and the
// service calls that the call produced. Each case starts from a newly built run, so a change made
// for one row can't reach the next. Blanking CMP:CPTO_I takes interest out of the call, which
// leaves the start line alone in the trace and the service list short enough to check argument by
// argument. Postings and service names are compared as ordered lists, so a reordering in the
// procedure fails here even when the amounts stay right.
Json without_interest() {
    Json run = base_run();
    run["concepts"][0]["CMP:CPTO_I"] = "";
    return run;
}

TEST(TraceSwitches, EitherSettingTurnsTheStartLineOn) {
    struct Case {
        const char* debugtalvo;  // nullptr: not given, so its default "0"
        const char* concept_debug;
        bool start_line;
    };
    const Case cases[] = {
        {"1", nullptr, true},   {"1", "0", true},          {"0", "1", true},
        {"-1", nullptr, true},  {"256", nullptr, false},   {"No", "No", false},
        {"", "", false},        {nullptr, nullptr, false}, {"0", "256", false},
        {"2.7", nullptr, true}, {"0", "-1", true},
    };
    // The two settings act as an OR: "0" with "1" traces, "0" with "256" does not. The odd rows
    // pin how the text is read: "-1" and "2.7" count as on, while "256", "No" and the empty text
    // count as off, so a plain comparison with "1" or "0" would break them.
    for (const Case& c : cases) {
        Json run = without_interest();
        // A null pointer leaves the key out of the run altogether, which is a different input from
        // an empty text; both are expected to be off.
        if (c.debugtalvo) run["settings"]["MSP:DEBUGTALVO"] = c.debugtalvo;
        if (c.concept_debug) run["concept_settings"]["PRES"]["Msp:DEBUG"] = c.concept_debug;
        const CallResult call = settle_one(run);
        ASSERT_EQ(call.trace.size(), c.start_line ? 1u : 0u)
            << (c.debugtalvo ? c.debugtalvo : "-") << " / "
            << (c.concept_debug ? c.concept_debug : "-");
    }
}

TEST(StartLine, JoinsItsPiecesKeepingTrailingBlanks) {
    Json run = without_interest();
    run["settings"]["MSP:DEBUGTALVO"] = "1";
    run["loans"][0]["MSP:PRESTAMO"] = "P-1  ";
    run["loans"][0]["MSP:EMPLEADO"] = "E-17 ";
    run["loans"][0]["MSP:Cuota"] = 1234.5;
    run["GLO:ANO"] = "2024 ";
    run["GLO:MES"] = "3";
    const CallResult call = settle_one(run);
    ASSERT_EQ(call.trace.size(), 1u);
    // Blanks at the end of a value are kept and the fixed text adds its own: "P-1  " followed by "
    // EMPLEADO " gives three blanks in a row, and "2024 " followed by " Mes " gives two. Trimming
    // a value would shift the rest of the line.
    EXPECT_EQ(call.trace[0], " INICIA TALVO P-1   EMPLEADO E-17  MSP:Cuota 1234.5 Ano 2024  Mes 3");
}

TEST(Postings, WhichAmountsArePostedAndInWhatOrder) {
    struct Case {
        const char* name;
        // A plain function pointer, so a row's lambda can't capture; whatever a row needs has to
        // be written inside it.
        void (*change)(Json&);
        std::vector<Posting> expected;
    };
    // Interest: 1,000,000 x 12% / 360 x 30 = 10,000; charge 1.25% of 1,000,000 for 30 days.
    const Case cases[] = {
        {"interest and principal", [](Json&) {}, {{"INT", 10000}, {"PRES", 50000}}},
        {"blank interest concept",
         [](Json& r) { r["concepts"][0]["CMP:CPTO_I"] = "  "; },
         {{"PRES", 50000}}},
        {"no interest mode",
         [](Json& r) { r["loans"][0]["MSP:Pag_Interes"] = ""; },
         {{"PRES", 50000}}},
        {"mode N", [](Json& r) { r["loans"][0]["MSP:Pag_Interes"] = "N"; }, {{"PRES", 50000}}},
        {"lower-case a",
         [](Json& r) { r["loans"][0]["MSP:Pag_Interes"] = "a"; },
         {{"PRES", 50000}}},
        {"mode V",
         [](Json& r) { r["loans"][0]["MSP:Pag_Interes"] = "V"; },
         {{"INT", 10000}, {"PRES", 50000}}},
        {"zero instalment", [](Json& r) { r["loans"][0]["MSP:Cuota"] = 0; }, {{"INT", 10000}}},
        {"negative instalment", [](Json& r) { r["loans"][0]["MSP:Cuota"] = -5; }, {{"INT", 10000}}},
        {"blank loan concept",
         [](Json& r) {
             // The code is blanked in the concept, the loan and the balance together, so that the
             // three still match. The interest of 10,000 is still posted, and just the principal,
             // which would go under the blank code, drops out.
             r["concepts"][0]["CMP:CONCEPTO"] = "";
             r["loans"][0]["concept"] = "";
             r["balances"][0]["concept"] = "";
         },
         {{"INT", 10000}}},
        {"all three",
         [](Json& r) {
             r["concepts"][0]["CMP:CPTO_C"] = "CARG";
             r["loans"][0]["MSP:Prc_Cargo"] = 1.25;
             // The base of 1,000,000 with 1.25 gives 12.5 here, and with 1 gives 10 in the row on
             // cut codes, so both charge rows keep the same ratio. The charge is expected last,
             // after interest and principal.
             r["loans"][0]["MSP:Vlr_Base"] = 1000000;
         },
         {{"INT", 10000}, {"PRES", 50000}, {"CARG", 12.5}}},
        {"charge with no percentage",
         [](Json& r) {
             // The charge has a code and a base but no percentage, and the expected list has no
             // CARG entry at all, not one with amount 0.
             r["concepts"][0]["CMP:CPTO_C"] = "CARG";
             r["loans"][0]["MSP:Vlr_Base"] = 1000000;
         },
         {{"INT", 10000}, {"PRES", 50000}}},
        {"same code twice",
         [](Json& r) { r["concepts"][0]["CMP:CPTO_I"] = "PRES"; },
         {{"PRES", 10000}, {"PRES", 50000}}},
        {"codes cut to four characters",
         [](Json& r) {
             // The run holds the full codes, "CARGO1" and "01234", and the cut shows in the
             // postings as "CARG" and "0123". Loan and balance must carry all five characters of
             // "01234" to go on matching the concept.
             r["concepts"][0]["CMP:CPTO_C"] = "CARGO1";
             r["concepts"][0]["CMP:CONCEPTO"] = "01234";
             r["loans"][0]["concept"] = "01234";
             r["balances"][0]["concept"] = "01234";
             r["loans"][0]["MSP:Prc_Cargo"] = 1;
             r["loans"][0]["MSP:Vlr_Base"] = 1000000;
         },
         {{"INT", 10000}, {"0123", 50000}, {"CARG", 10}}},
        {"two-character code",
         [](Json& r) { r["concepts"][0]["CMP:CPTO_I"] = "IN"; },
         {{"IN", 10000}, {"PRES", 50000}}},
        {"infinite instalment is never posted",
         [](Json& r) {
             r["concepts"][0]["CMP:CPTO_I"] = "";
             // This instalment is large but finite, below the largest double of about 1.798e308,
             // so it is posted unchanged. It is the charge that overflows: 1e308 times 1e308 is
             // infinity, and no CARG entry is expected.
             r["loans"][0]["MSP:Cuota"] = 1.7e308;
             r["loans"][0]["MSP:Prc_Cargo"] = 1e308;
             r["loans"][0]["MSP:Vlr_Base"] = 1e308;
             r["concepts"][0]["CMP:CPTO_C"] = "CARG";
         },
         {{"PRES", 1.7e308}}},
    };
    for (const Case& c : cases) {
        Json run = base_run();
        c.change(run);
        EXPECT_EQ(postings_of(settle_one(run).postings), c.expected) << c.name;
    }
}

TEST(Services, AWholeCallWithoutInterestAsksTwoSettingsAndTheBalanceOnce) {
    Json run = without_interest();
    // With the code blank in concept and loan and the instalment at 0, nothing is left to post.
    // What remains are the questions the procedure asks regardless of the outcome.
    run["concepts"][0]["CMP:CONCEPTO"] = "";
    run["loans"][0]["concept"] = "";
    run["loans"][0]["MSP:Cuota"] = 0;
    const CallResult call = settle_one(run);
    EXPECT_TRUE(call.postings.empty());
    EXPECT_TRUE(call.trace.empty());
    // An assertion that stops the test, because the checks below index the first three services.
    ASSERT_EQ(service_names(call), (std::vector<std::string>{"LEERVSV", "VARCPTGEN", "O_SLDMSP"}));

    using standin::ServiceArg;
    // Builds a std::string first, so that the argument compares by its text and not as a pointer.
    const auto text = [](const char* s) { return ServiceArg{std::string{s}}; };
    const ServiceArg zero{std::uint8_t{0}};
    const ServiceArg omitted{};
    EXPECT_EQ(
        call.services[0].args,
        (std::vector<ServiceArg>{text("MSP:DEBUGTALVO"), zero, text("Visualiza proceso TALVO"),
                                 text("Numerica"), text("0"), omitted, omitted}));
    // The first argument is the blanked concept code: the concept's trace switch is asked for even
    // when the code is empty.
    EXPECT_EQ(call.services[1].args,
              (std::vector<ServiceArg>{text(""), text("No"), text("No"), text("Msp:DEBUG"), zero}));
    EXPECT_EQ(call.services[2].args,
              (std::vector<ServiceArg>{text("P-1"), text(""), zero, zero, omitted}));
}

TEST(Services, InterestAndChargeEachAskTheBalanceAgain) {
    Json run = base_run();
    run["concepts"][0]["CMP:CPTO_C"] = "CARG";
    run["loans"][0]["MSP:Prc_Cargo"] = 1;
    run["loans"][0]["MSP:Vlr_Base"] = 1;
    // The first two calls are those of a run without interest; the four after them come with
    // interest and charge switched on. The balance is then asked three times in place of once, so
    // keeping the first answer for reuse would change this list.
    EXPECT_EQ(service_names(settle_one(run)),
              (std::vector<std::string>{"LEERVSV", "VARCPTGEN", "LEERVSV", "VARCPTGEN", "VARCPTGEN",
                                        "VARCPTGEN", "O_SLDMSP", "O_SLDMSP", "O_SLDMSP"}));
}

}  // namespace
}  // namespace talvo::testing
