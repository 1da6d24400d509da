// The packed balances of a run: every pair comes back as given, whatever the
// length of its texts, and is found by its loan number.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "standin/run_file/run_file_links.h"

namespace talvo::standin {
namespace {

TEST(BalanceTable, GivesBackEveryPairWhateverTheLengthOfItsTexts) {
    // Sizes about the one-byte limit of a packed size, and empty texts.
    const std::size_t sizes[] = {0, 1, 9, 254, 255, 256, 70'000};
    BalanceTable table;
    std::vector<Balance> given;
    for (const std::size_t loan_size : sizes) {
        for (const std::size_t concept_size : sizes) {
            Balance balance{std::string(loan_size, 'L') + std::to_string(given.size()),
                            std::string(concept_size, 'C'),
                            static_cast<double>(given.size()) + 0.5};
            table.add(balance.loan, balance.concept_code, balance.balance);
            given.push_back(std::move(balance));
        }
    }
    ASSERT_EQ(table.size(), given.size());
    ASSERT_FALSE(table.index());
    std::vector<Balance> found;
    BalanceTable::Cursor cursor;
    for (std::size_t i = 0; i < given.size(); ++i) {
        const Balance back = table.at(i);
        EXPECT_EQ(back.loan, given[i].loan) << i;
        EXPECT_EQ(back.concept_code, given[i].concept_code) << i;
        EXPECT_EQ(back.balance, given[i].balance) << i;
        table.of_loan(given[i].loan, found, cursor);
        ASSERT_EQ(found.size(), 1U) << i;
        EXPECT_EQ(found[0].concept_code, given[i].concept_code) << i;
        EXPECT_EQ(found[0].balance, given[i].balance) << i;
    }
}

TEST(BalanceTable, APairGivenTwiceIsAProblemWhateverItsLength) {
    const std::string long_loan(300, 'P');
    BalanceTable table;
    table.add(long_loan, "PRES", 1);
    table.add("P-1", "PRES", 2);
    table.add(long_loan, "PSIM", 3);
    table.add(long_loan, "PRES", 4);
    const auto problem = table.index();
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->place, "balances[3]");
    std::vector<Balance> found;
    BalanceTable::Cursor cursor;
    table.of_loan(long_loan, found, cursor);
    ASSERT_EQ(found.size(), 3U);
    EXPECT_EQ(found[0].concept_code, "PRES");
    EXPECT_EQ(found[2].concept_code, "PSIM");
}

// The concept codes of `loan`'s balances, as of_loan() gives them.
std::string codes_of(const BalanceTable& table, std::string_view loan,
                     BalanceTable::Cursor& cursor) {
    std::vector<Balance> found;
    table.of_loan(loan, found, cursor);
    std::string codes;
    for (const Balance& balance : found) {
        EXPECT_EQ(balance.loan, loan);
        codes += balance.concept_code + " ";
    }
    return codes;
}

// One cursor through asks in and out of the balances' order: past where
// the last ask ended, each loan is searched for, and found all the same.
TEST(BalanceTable, FindsEveryLoanWhereverTheCursorWasLeft) {
    BalanceTable table;
    table.add("L-3", "PRES", 1);
    table.add("L-1", "PRES", 2);
    table.add("L-2", "PSIM", 3);
    table.add("L-2", "PRES", 4);
    table.add("L-4", "PCMP", 5);
    ASSERT_FALSE(table.index());
    struct Ask {
        const char* loan;
        const char* codes;
    };
    const Ask asks[] = {
        {"L-1", "PRES "},       // from the start
        {"L-2", "PRES PSIM "},  // right after the last
        {"L-2", "PRES PSIM "},  // the same loan again
        {"L-1", "PRES "},       // back
        {"L-4", "PCMP "},       // ahead, past one loan
        {"L-0", ""},            // none, before the first
        {"L-25", ""},           // none, between two
        {"L-3", "PRES "},       // after a loan that has none
        {"L-9", ""},            // none, past the last
        {"L-9", ""},            // again, the cursor at the end
        {"L-4", "PCMP "},       // the last, from the end
    };
    BalanceTable::Cursor cursor;
    for (const Ask& ask : asks) EXPECT_EQ(codes_of(table, ask.loan, cursor), ask.codes) << ask.loan;

    // A cursor left past the end of a larger table.
    BalanceTable larger;
    for (const char* loan : {"A", "B", "C", "D", "E", "F", "G"}) larger.add(loan, "PRES", 0);
    ASSERT_FALSE(larger.index());
    BalanceTable::Cursor far;
    EXPECT_EQ(codes_of(larger, "G", far), "PRES ");
    EXPECT_EQ(codes_of(table, "L-3", far), "PRES ");
}

}  // namespace
}  // namespace talvo::standin
