// The packed balances of a run: every pair comes back as given, whatever the
// length of its texts, and is found by its loan number.
#include <gtest/gtest.h>

#include <string>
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
    for (std::size_t i = 0; i < given.size(); ++i) {
        const Balance back = table.at(i);
        EXPECT_EQ(back.loan, given[i].loan) << i;
        EXPECT_EQ(back.concept_code, given[i].concept_code) << i;
        EXPECT_EQ(back.balance, given[i].balance) << i;
        table.of_loan(given[i].loan, found);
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
    table.of_loan(long_loan, found);
    ASSERT_EQ(found.size(), 3U);
    EXPECT_EQ(found[0].concept_code, "PRES");
    EXPECT_EQ(found[2].concept_code, "PSIM");
}

}  // namespace
}  // namespace talvo::standin
