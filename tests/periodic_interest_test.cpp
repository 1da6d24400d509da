// The periodic method: days, year basis, both rates, the instalment cap and
// its four trace lines.
#include <gtest/gtest.h>

#include "settle_harness.h"

namespace talvo::testing {
namespace {

double interest(const standin::CallResult& call) {
    return posted_under(call, "INT");
}

// Periodic method, balance 1,000,000, 12% a year, instalment 50,000.
Json periodic_run() {
    return base_run();
}

// Both end days count, so 1 to 31 March is 31 days. A period longer than the cap takes the cap's
// whole part: 31 exceeds 30.9 and becomes 30, while 31.5 leaves 31, giving 1,000,000 x 0.12 / 360
// x 31 = 10,333. With J the divisor is the length of the year in which the period ends: 20
// December 2023 to 18 January 2024 is 30 days over 366, so 9,836 and not 9,863.
TEST(PeriodicInterest, DaysAndYearBasisOfTheSimpleRate) {
    // 1,000,000 x 0.12 / year days x period days, rounded
    const PeriodCase cases[] = {
        {"31 days cut to 30", "2024-03-01", "2024-03-31", 30, "", 10000},
        {"cut to 30 by 30.9", "2024-03-01", "2024-03-31", 30.9, "", 10000},
        {"31.5 does not cut", "2024-03-01", "2024-03-31", 31.5, "", 10333},
        {"28-day period", "2023-02-01", "2023-02-28", 30, "", 9333},
        {"no days", "2024-03-01", "2024-03-31", 0, "", 0},
        {"calendar 2023", "2023-03-01", "2023-03-31", 30, "J", 9863},
        {"calendar 2024", "2024-03-01", "2024-03-31", 30, "J", 9836},
        {"period begins the year before", "2023-12-20", "2024-01-18", 30, "J", 9836},
        {"lower-case j is 360", "2024-03-01", "2024-03-31", 30, "j", 10000},
        {"J with trailing blanks", "2024-03-01", "2024-03-31", 30, "J  ", 9836},
        {"last day before the first", "2024-03-31", "2024-03-01", 30, "", 0},
    };
    for (const PeriodCase& c : cases) expect_interest_over(periodic_run(), c);
}

// The rate is (1 + yearly rate)^(1/periods) - 1. A period count that is zero, negative or not a
// number falls back to 2, hence the square root. The kind is matched in either case, unlike the
// year basis, where a small j does not count as J.
TEST(PeriodicInterest, CompoundRateIgnoresDaysAndDefaultsThePeriods) {
    struct Case {
        const char* rate_kind;
        const char* periods;
        // Goes into TNM:Dias. Zero would bring the simple rate's interest to 0, so an unchanged
        // 9,489 shows that the days play no part.
        double most_days;
        double interest;
    };
    const Case cases[] = {
        {"A", "12", 30, 9489},  // 1.12^(1/12) - 1
        {"a", "12", 0, 9489},   // no days: the compound rate does not care
        {"A", "0", 30, 58301},  // sqrt(1.12) - 1
        {"A", "-3", 30, 58301}, {"A", "No", 30, 58301},
        {"B", "12", 30, 10000},  // any other kind: simple rate
        {" ", "12", 30, 10000},
    };
    for (const Case& c : cases) {
        Json run = periodic_run();
        run["concept_settings"]["INT"] = {{"MSP:TipInt", c.rate_kind}, {"MSP:NPer", c.periods}};
        run["TNM:RECORD"]["TNM:Dias"] = c.most_days;
        EXPECT_EQ(interest(settle_one(run)), c.interest) << c.rate_kind << " " << c.periods;
    }
}

// The instalment is capped at the balance plus its interest: 30,000 - 1,000 exempt leaves 29,000,
// the interest is 290 and the cap 29,290. An instalment at or below the cap keeps its cents, as
// 30,299.99 does against 30,300.
TEST(PeriodicInterest, BalanceIsRoundedAfterTheExemptAmount) {
    struct Case {
        double balance;
        double exempt;
        double cuota;
        std::vector<Posting> expected;
    };
    const Case cases[] = {
        {1000000.5, 0, 50000, {{"INT", 10000}, {"PRES", 50000}}},  // 1,000,001 x 0.01 = 10,000.01
        {100, 300, 50000, {}},  // balance -200: no interest, instalment lowered to -200
        {30000, 0, 50000, {{"INT", 300}, {"PRES", 30300}}},
        {30000, 0, 30300, {{"INT", 300}, {"PRES", 30300}}},  // equal: unchanged
        {30000, 0, 30299.99, {{"INT", 300}, {"PRES", 30299.99}}},
        {30000, 1000, 50000, {{"INT", 290}, {"PRES", 29290}}},
    };
    for (const Case& c : cases) {
        Json run = periodic_run();
        run["balances"][0]["balance"] = c.balance;
        run["concepts"][0]["CMP:Vlr_I_Exc"] = c.exempt;
        run["loans"][0]["MSP:Cuota"] = c.cuota;
        EXPECT_EQ(postings_of(settle_one(run).postings), c.expected)
            << c.balance << " " << c.exempt;
    }
}

TEST(PeriodicInterest, AllFourTraceLines) {
    Json run = periodic_run();
    run["concept_settings"]["INT"] = {{"MSP:TipInt", "A"}, {"MSP:NPer", "0"}, {"MSP:Debug", "1"}};
    run["settings"]["MSP:DEBUGTALVO"] = "1";
    run["balances"][0]["balance"] = 30000.4;
    run["concepts"][0]["CMP:Vlr_I_Exc"] = 0.25;
    run["loans"][0]["MSP:I"] = 1.123456789;
    run["loans"][0]["MSP:MONTO_T"] = 120000;
    run["loans"][0]["MSP:ACUM_PAG"] = 4500.75;
    run["loans"][0]["MSP:Pag_Interes"] = "V";
    const standin::CallResult call = settle_one(run);
    // Stops the test before the indexing below could run past the end. The lines checked are the
    // last four.
    ASSERT_EQ(call.trace.size(), 6u);
    // 1.01123457^(1/2) - 1 on a balance of 30,000: 168.05...
    EXPECT_EQ(call.trace[2], " SALDO 30000 DIAS ANO 360 MSP:I 1.123456789 DiaAno$ 360 DiaInt$ 30");
    EXPECT_EQ(call.trace[3],
              " SALDO 30000 PrcInt$ 0.00560159606078603 LOC:NPER 2 WINT 0.01123457 CuotaK$ 50000");
    // The instalment is now the capped one, 30,000 + 168, where the line before still had 50,000.
    EXPECT_EQ(call.trace[4],
              " CuotaK$ 30168 VlrInt$ 168 PrcInt$ 0.00560159606078603 MSP:Pag_Interes V");
    EXPECT_EQ(call.trace[5],
              " SldTtl$ 30000 MSP:MONTO_T 120000 MSP:ACUM_PAG 4500.75 CMP:Vlr_I_Exc 0.25 MSP:I "
              "1.123456789 DiaAno$ 360 PrcInt$ 0.00560159606078603 VlrInt$ 168");
    EXPECT_EQ(postings_of(call.postings), (std::vector<Posting>{{"INT", 168}, {"PRES", 30168}}));
}

TEST(PeriodicInterest, ALineLongerThanATraceRecordIsCutAndAnInfiniteInterestNotPosted) {
    Json run = periodic_run();
    run["settings"]["MSP:DEBUGTALVO"] = "1";
    run["balances"][0]["balance"] = 1e300;
    // A negative exempt amount adds to the balance, so the total is 2e300, still a finite double.
    run["concepts"][0]["CMP:Vlr_I_Exc"] = -1e300;
    run["loans"][0]["MSP:I"] = 1e300;
    run["loans"][0]["MSP:MONTO_T"] = 1e300;
    run["loans"][0]["MSP:ACUM_PAG"] = 1e300;
    const standin::CallResult call = settle_one(run);
    ASSERT_EQ(call.trace.size(), 4u);
    const std::string& totals = call.trace[3];
    // Numbers are written out in full, without exponents. Five values near 1e300 take about 301
    // digits each, over 1,500 together, so the cut falls inside the line.
    ASSERT_EQ(totals.size(), 1500u);
    EXPECT_EQ(totals.substr(0, 12), " SldTtl$ 200");
    // SldTtl x PrcInt overflows: the interest is infinite and never reaches the queue.
    EXPECT_EQ(postings_of(call.postings), (std::vector<Posting>{{"PRES", 50000}}));
}

}  // namespace
}  // namespace talvo::testing
