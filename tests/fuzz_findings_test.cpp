// Inputs the fuzz targets found faults with, settled as runs; each row's
// input is also kept in fuzz/corpus/module as regression-*.
#include <gtest/gtest.h>

#include "settle_harness.h"

namespace talvo::testing {
namespace {

// The rate kind was read from a setting text that no longer existed; the
// compound rate must follow "A" of a long setting, and a blank the simple rate.
TEST(FuzzFindings, RateKindIsTheFirstCharacterOfTheSettingWhateverItsLength) {
    struct Case {
        std::string tip_int;
        double interest;
    };
    // 1,000,000 at 12%: compound over NPer 12 is 9489; simple over 30 of 360 days 10000.
    const Case cases[] = {
        {"A", 9489},
        {"A" + std::string(1000, 'x'), 9489},
        {"", 10000},
        {std::string(1000, ' '), 10000},
    };
    for (const Case& c : cases) {
        Json run = base_run();
        run["concept_settings"]["INT"] = {{"MSP:TipInt", c.tip_int}, {"MSP:NPer", "12"}};
        const standin::CallResult call = settle_one(run);
        ASSERT_FALSE(call.postings.empty());
        EXPECT_EQ(postings_of(call.postings).front(), (Posting{"INT", c.interest}))
            << c.tip_int.size();
    }
}

// A blank loan number and employee code go into the not-due trace line as
// empty pieces.
TEST(FuzzFindings, BlankCodesInTheNotDueTraceLineAreEmptyPieces) {
    Json run = base_run();
    run["settings"]["MSP:TpCalcInt"] = "D";
    run["concept_settings"]["INT"] = {{"MSP:Debug", "1"}};
    run["loans"][0]["MSP:PRESTAMO"] = "   ";
    run["loans"][0]["MSP:EMPLEADO"] = "";
    run["loans"][0]["MSP:F_Ult_Int"] = "2024-03-30";
    run["loans"][0]["MSP:Per_I"] = 30;
    const standin::CallResult call = settle_one(run);
    ASSERT_EQ(call.trace.size(), 1u);
    EXPECT_EQ(call.trace[0].rfind(
                  "Prestamo  empleado  Intereses No Generados  MSP:F_Ult_Int 30.03.2024", 0),
              0u)
        << call.trace[0];
}

}  // namespace
}  // namespace talvo::testing
