// The day-count method: fill-in of the loan fields, the due test with its
// February allowance, the span, both year bases and the not-due trace line.
#include <gtest/gtest.h>

#include "core/dates.h"
#include "settle_harness.h"

namespace talvo::testing {
namespace {

double interest(const standin::CallResult& call) {
    return posted_under(call, "INT");
}

// Day-count method; balance 1,000,000 at 36% a year so that one day is 1,000
// on a 360-day year. Last interest 29.02.2024, every 30 days.
Json day_count_run() {
    Json run = base_run();
    run["settings"]["MSP:TpCalcInt"] = "D";
    run["loans"][0]["MSP:I"] = 36;
    run["loans"][0]["MSP:F_Ult_Int"] = "2024-02-29";
    run["loans"][0]["MSP:Per_I"] = 30;
    return run;
}

// Works through the day number, so an empty date comes out as an empty text, which the last FillIn
// case expects.
std::string date_of(const standin::CallResult& call) {
    char text[dates::kDateTextMax];
    return {text, dates::date_text(dates::day_number(call.f_ult_int), text)};
}

// Counted in 30-day months, 29.02 to 30.03 is 30 + (30 - 29) = 31 days. By the calendar it is 30
// days, and 1,000,000 x 0.36 / 366 x 30 = 29,508.2 is posted as 29508; 31 days give 30,491.8,
// posted as 30492.
TEST(DayCountInterest, SpanAndYearBasis) {
    // From 29.02.2024: to 30.03 is 31 days of 360 (30 calendar days), to 31.03 32 (31).
    const PeriodCase cases[] = {
        {"cut to 30: span ends on the 30th", "2024-03-01", "2024-03-31", 30, "", 31000},
        {"30.9 cuts too", "2024-03-01", "2024-03-31", 30.9, "", 31000},
        {"31.5 does not cut", "2024-03-01", "2024-03-31", 31.5, "", 32000},
        {"calendar days, 366-day year", "2024-03-01", "2024-03-31", 30, "J", 29508},
        {"calendar days to the 31st", "2024-03-01", "2024-03-31", 31, "J", 30492},
        {"lower-case j is 360", "2024-03-01", "2024-03-31", 30, "j", 31000},
    };
    for (const PeriodCase& c : cases) expect_interest_over(day_count_run(), c);
}

TEST(DayCountInterest, CalendarYearOf2023Has365Days) {
    Json run = day_count_run();
    // The period and the last interest date both move to 2023, so no leap year is touched. The
    // 29,589.04 that results is posted as 29589.
    run["CPR:RECORD"] = {{"CPR:F_Ini", "2023-03-01"}, {"CPR:F_Fin", "2023-03-31"}};
    run["loans"][0]["MSP:F_Ult_Int"] = "2023-02-28";
    run["loans"][0]["MSP:Tipo_Ano"] = "J";
    // 30 calendar days to 30.03.2023: 1,000,000 x 0.36 / 365 x 30.
    EXPECT_EQ(interest(settle_one(run)), 29589);
}

TEST(DayCountInterest, InstalmentComesOffTheBalanceUnderV) {
    Json run = day_count_run();
    run["loans"][0]["MSP:Pag_Interes"] = "V";
    // (1,000,000 - 50,000) x 0.36 / 360 x 31; the instalment itself is posted unchanged.
    EXPECT_EQ(postings_of(settle_one(run).postings),
              (std::vector<Posting>{{"INT", 29450}, {"PRES", 50000}}));
}

// A loan is due when last interest plus period is no later than the period end plus the allowance,
// which is what the end of February lacks to 30: 2 days in 2023, 1 in 2024, 0 when the period ends
// on the 27th. For 2023 the limit is 02.03: 31.01 + 30 days lands on it and is due, 01.02 + 30
// days is 03.03 and is not. Each pair of cases lies one day apart across its limit.
TEST(DueTest, FebruaryAllowanceAndTheNotDueLine) {
    struct Case {
        const char* period_end;
        const char* last_interest;
        bool due;
        const char* line;  // with the detail switch on
    };
    const Case cases[] = {
        {"2023-02-28", "2023-01-31", true, nullptr},
        {"2023-02-28", "2023-02-01", false,
         "Prestamo P-1 empleado E-1 Intereses No Generados  MSP:F_Ult_Int 01.02.2023 + MSP:Per_I 30"
         " Mayor que CPR:F_Fin 28.02.2023 +  DiasExc# 2"},
        {"2024-02-29", "2024-01-31", true, nullptr},
        {"2024-02-29", "2024-02-01", false,
         "Prestamo P-1 empleado E-1 Intereses No Generados  MSP:F_Ult_Int 01.02.2024 + MSP:Per_I 30"
         " Mayor que CPR:F_Fin 29.02.2024 +  DiasExc# 1"},
        {"2023-02-27", "2023-01-28", true, nullptr},
        {"2023-02-27", "2023-01-29", false,
         "Prestamo P-1 empleado E-1 Intereses No Generados  MSP:F_Ult_Int 29.01.2023 + MSP:Per_I 30"
         " Mayor que CPR:F_Fin 27.02.2023 +  DiasExc# 0"},
    };
    for (const Case& c : cases) {
        Json run = day_count_run();
        // Keeps the year and month, "2023-02-", and puts the first day after them.
        const std::string start = std::string{c.period_end}.substr(0, 8) + "01";
        run["CPR:RECORD"] = {{"CPR:F_Ini", start}, {"CPR:F_Fin", c.period_end}};
        run["loans"][0]["MSP:F_Ult_Int"] = c.last_interest;
        const standin::CallResult quiet = settle_one(run);
        EXPECT_EQ(interest(quiet) > 0, c.due) << c.period_end << " " << c.last_interest;
        // Without the detail switch a loan that is not due leaves no line either.
        EXPECT_TRUE(quiet.trace.empty());

        run["concept_settings"]["INT"]["MSP:Debug"] = "1";
        const standin::CallResult traced = settle_one(run);
        if (c.line) {
            // An ASSERT, since trace[0] must not be read when the trace is empty.
            ASSERT_EQ(traced.trace.size(), 1u);
            EXPECT_EQ(traced.trace[0], c.line);
        } else {
            EXPECT_TRUE(traced.trace.empty());  // when due the method writes nothing
        }
    }
}

// A missing last interest date takes the loan date and a zero period becomes 30, and the result
// shows both even when no interest is posted. With the period ending on 31.03, 15.01 + 30 days is
// 14.02 and due, while 10.03 + 30 days is 09.04 and not. Values that were given stay as they are.
TEST(FillIn, EmptyLastInterestDateAndZeroPeriodAreFilledDueOrNot) {
    struct Case {
        const char* loan_date;
        const char* last_interest;  // nullptr: not given
        int period;
        std::string expected_date;
        int expected_period;
        bool due;
    };
    const Case cases[] = {
        {"2024-01-15", nullptr, 0, "15.01.2024", 30, true},
        {"2024-03-10", nullptr, 0, "10.03.2024", 30, false},
        {"2024-03-10", nullptr, 45, "10.03.2024", 45, false},
        {"2024-01-15", "2024-02-01", 0, "01.02.2024", 30, true},
        {nullptr, nullptr, 0, "", 30, true},  // no date at all: day number 0, so due
    };
    for (const Case& c : cases) {
        Json run = day_count_run();
        // The last case relies on the base run having no loan date of its own.
        if (c.loan_date) run["loans"][0]["MSP:F_Prestamo"] = c.loan_date;
        if (c.last_interest) {
            run["loans"][0]["MSP:F_Ult_Int"] = c.last_interest;
        } else {
            // day_count_run() sets this date, so the key has to be removed for the date to count
            // as not given.
            run["loans"][0].erase("MSP:F_Ult_Int");
        }
        run["loans"][0]["MSP:Per_I"] = c.period;
        const standin::CallResult call = settle_one(run);
        EXPECT_EQ(date_of(call), c.expected_date);
        EXPECT_EQ(call.per_i, c.expected_period);
        EXPECT_EQ(interest(call) > 0, c.due) << c.expected_date;
    }
}

TEST(DueTest, ExtremePeriodsAndDaysStayDefined) {
    struct Case {
        int period;
        double most_days;
        bool due;
    };
    // 29.02.2024 is day 738945, and adding 2147483647 passes the 32-bit maximum; a sum that
    // wrapped would turn negative and make the loan look due. The lowest period is written as a
    // subtraction because 2147483648 does not fit an int.
    const Case cases[] = {
        {2147483647, 30, false},
        {-2147483647 - 1, 30, true},
        {30, -1e300, true},  // days saturate to the 32-bit minimum: negative interest, none posted
        {30, 1e300, true},
    };
    for (const Case& c : cases) {
        Json run = day_count_run();
        run["loans"][0]["MSP:Per_I"] = c.period;
        run["TNM:RECORD"]["TNM:Dias"] = c.most_days;
        run["concept_settings"]["INT"]["MSP:Debug"] = "1";
        const standin::CallResult call = settle_one(run);
        // Due is read from the trace and not from the interest, because a due loan with negative
        // interest posts none.
        EXPECT_EQ(call.trace.empty(), c.due) << c.period << " " << c.most_days;
        // Only a zero period is filled in; a negative one comes back unchanged.
        EXPECT_EQ(call.per_i, c.period);
    }
}

}  // namespace
}  // namespace talvo::testing
