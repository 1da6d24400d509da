// The loan charge: minimum, positive balance, days and factor.
#include <gtest/gtest.h>

#include "settle_harness.h"

namespace talvo::testing {
namespace {

// 1.25% of a base of 1,000,000, factor 1 / 30: 12.5 for a 30-day period.
Json charge_run() {
    // The blank interest concept and the zero instalment keep other postings out, so the tests can
    // expect CARG alone or nothing at all.
    Json run = base_run();
    run["concepts"][0]["CMP:CPTO_I"] = "";
    run["concepts"][0]["CMP:CPTO_C"] = "CARG";
    run["loans"][0]["MSP:Cuota"] = 0;
    run["loans"][0]["MSP:Prc_Cargo"] = 1.25;
    run["loans"][0]["MSP:Vlr_Base"] = 1000000;
    return run;
}

TEST(LoanCharge, PostedWithItsFractionForTheDaysOfThePeriod) {
    struct Case {
        const char* name;
        const char* end;
        double most_days;
        double fct_num;
        double fct_den;
        std::vector<Posting> expected;
    };
    // The amount follows days x Fct_Num / Fct_Den: 15 x 1 / 30 gives half of 12.5, and 31 x 2 / 31
    // gives twice it. A limit of 30.9 acts as 30, since 31 days would give about 12.92. Zero days,
    // a zero divisor or a negative factor leave no posting at all, not one of zero.
    const Case cases[] = {
        {"15 days", "2024-03-15", 30, 1, 30, {{"CARG", 6.25}}},
        {"31 days cut to 30", "2024-03-31", 30, 1, 30, {{"CARG", 12.5}}},
        {"cut to 30 by 30.9", "2024-03-31", 30.9, 1, 30, {{"CARG", 12.5}}},
        {"31.5 does not cut", "2024-03-31", 31.5, 2, 31, {{"CARG", 25}}},
        {"no days", "2024-03-31", 0, 1, 30, {}},
        {"no divisor charges nothing", "2024-03-31", 30, 1, 0, {}},
        {"negative factor", "2024-03-31", 30, -1, 30, {}},
    };
    for (const Case& c : cases) {
        Json run = charge_run();
        // Only the end of the period moves; its start stays as base_run has it, so this date alone
        // sets the number of days before the limit.
        run["CPR:RECORD"]["CPR:F_Fin"] = c.end;
        run["TNM:RECORD"] = {
            {"TNM:Dias", c.most_days}, {"TNM:Fct_Num", c.fct_num}, {"TNM:Fct_Den", c.fct_den}};
        EXPECT_EQ(postings_of(settle_one(run).postings), c.expected) << c.name;
    }
}

TEST(LoanCharge, MinimumAndBalanceDecideWhetherItIsWorkedOut) {
    struct Case {
        const char* name;
        double minimum;
        double balance;
        std::size_t balance_requests;
        bool charged;
    };
    // The base must be strictly above the minimum, so 1,000,000 against 1,000,000 is not charged.
    // The balance only has to be positive: a balance of 1 is enough for the charge.
    const Case cases[] = {
        {"above the minimum", 999999.99, 1, 2, true},
        {"base equal to the minimum", 1000000, 1000, 1, false},
        {"base below the minimum", 2000000, 1000, 1, false},
        {"zero balance", 0, 0, 2, false},
        {"negative balance", 0, -5, 2, false},
    };
    for (const Case& c : cases) {
        Json run = charge_run();
        run["concepts"][0]["CMP:Vlr_Minimo"] = c.minimum;
        run["balances"][0]["balance"] = c.balance;
        const standin::CallResult call = settle_one(run);
        const std::vector<std::string> names = service_names(call);
        // The number of balance requests shows how far the charge got. One request is made in any
        // of these cases; the second appears only once the minimum is passed, so the minimum has
        // to be tested before the balance is asked for.
        EXPECT_EQ(static_cast<std::size_t>(std::count(names.begin(), names.end(), "O_SLDMSP")),
                  c.balance_requests)
            << c.name;
        EXPECT_EQ(!call.postings.empty(), c.charged) << c.name;
    }
}

}  // namespace
}  // namespace talvo::testing
