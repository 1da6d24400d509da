/*
 * Checks the steps from a balance to its interest, one table of cases per rule: the base, the
 * rounded interest, and the choice and length of the year. Record fields are set in a buffer made
 * afresh for each case, so no case sees another's values.
 */
#include "calc/interest_steps.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/records.h"

namespace talvo::calc {
namespace {

using records::RecordBuffer;
using records::RecordId;

// For example, 1'000'000 x 0.24 / 360 x 31 is 20'666.67, which gives 20'667.
TEST(InterestSteps, RoundedInterestIsWholeUnitsAndNeverBelowZero) {
    const struct {
        double base, fraction, interest;
    } cases[] = {
        {1'000'000, 0.24 / 366 * 30, 19'672},
        {1'000'000, 0.24 / 360 * 31, 20'667},
        {1, 0.5, 1},  // a half rounds away from zero
        {-200, 0.02, 0},
        {100, -0.5, 0},
        {0, 0.02, 0},
        {100, std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        // NaN equals nothing, so the last case passes only if the result is a real 0.
        EXPECT_EQ(rounded_interest(c.base, c.fraction), c.interest)
            << c.base << " x " << c.fraction;
    }
}

// A negative base is kept, as 100 - 300 gives -200; rounded_interest is what turns it into 0.
TEST(InterestSteps, InterestBaseTakesOffTheExcludedAmountAndRounds) {
    const struct {
        double balance, excluded, base;
    } cases[] = {
        {1'000'000.40, 0, 1'000'000},
        {1'000'000.50, 0, 1'000'001},
        {100, 300, -200},
        {1'000, 0.5, 1'000},  // 999.5 rounds away from zero
    };
    for (const auto& c : cases) {
        RecordBuffer<RecordId::Concept> cmp{};
        set(cmp, records::CMP_Vlr_I_Exc, c.excluded);
        EXPECT_EQ(interest_base(c.balance, records::ConceptRecord{cmp.data()}), c.base)
            << c.balance << " - " << c.excluded;
    }
}

TEST(InterestSteps, OnlyAnUpperCaseJCountsTheCalendarYear) {
    // Blanks after the J do not matter, but one before it does.
    const std::pair<std::string, bool> cases[] = {
        {"J", true}, {"J   ", true}, {"j", false}, {"", false}, {" J", false}, {"C", false},
    };
    for (const auto& [tipo_ano, calendar] : cases) {
        RecordBuffer<RecordId::Loan> loan{};
        set(loan, records::MSP_Tipo_Ano, tipo_ano);
        EXPECT_EQ(calendar_year_basis(records::LoanRecord{loan.data()}), calendar) << tipo_ano;
    }
    EXPECT_EQ(days_of_calendar_year(dates::day_number_of(2024, 3, 31)), 366);
    EXPECT_EQ(days_of_calendar_year(dates::day_number_of(2023, 12, 31)), 365);
}

}  // namespace
}  // namespace talvo::calc
