// Which inputs the module asked for, and the warnings of those it did not:
// misspellings and their suggestions, through the real module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "settle_harness.h"
#include "standin/run_file/run_file_reader.h"
#include "standin/settle/closest_name.h"
#include "standin/settle/service_answers.h"
#include "standin/settle/unused_inputs.h"
#include "talvo/talvo.h"

namespace {

using namespace talvo;
namespace harness = talvo::testing;
using harness::Json;
using Names = std::vector<std::string>;

TEST(ClosestName, SuggestsWhatAMisspellingMeant) {
    const struct {
        const char* name;
        Names candidates;
        const char* expected;  // "" for none
    } cases[] = {
        {"MSP:TpCalcIn", {"MSP:DEBUGTALVO", "MSP:TpCalcInt"}, "MSP:TpCalcInt"},
        {"MSP:DEBUG", {"MSP:TipInt", "Msp:DEBUG"}, "Msp:DEBUG"},  // case only
        {"msp:debug", {"MSP:Debugs", "Msp:DEBUG"}, "Msp:DEBUG"},  // case beats one edit
        {"P-0O01", {"P-0002", "P-0001"}, "P-0001"},
        {"P-0003", {"P-0002", "P-0001"}, "P-0002"},  // the first of equals
        {"P-0003", {"P-0001", "P-0002"}, "P-0001"},
        {"--thread", {"--help", "--json", "--threads", "--trace"}, "--threads"},
        {"--tarce", {"--json", "--threads", "--trace"}, "--trace"},  // two neighbours swapped
        {"rnu", {"run", "import", "export"}, "run"},
        {"exprot", {"run", "import", "export"}, "export"},
        {"MSP:NPr", {"MSP:NPer"}, "MSP:NPer"},
        {"--frobnicate", {"--json", "--trace"}, ""},
        {"ab", {"cd"}, ""},  // two edits of two letters: no likeness
        {"abc", {"xyz"}, ""},
        {"--json", {"--json", "--Json"}, ""},  // a candidate itself
        {"anything", {}, ""},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> closest = standin::closest_name(c.name, c.candidates);
        EXPECT_EQ(closest.value_or(""), c.expected) << c.name;
    }
    EXPECT_EQ(standin::edit_distance("kitten", "sitting"), 3u);
    EXPECT_EQ(standin::edit_distance("ab", "ba"), 1u);
    EXPECT_EQ(standin::edit_distance("", "abc"), 3u);
    EXPECT_EQ(standin::edit_distance("ABC", "abc"), 0u);
}

// The balances asked are looked up among a run's every balance: exact for
// each pair, asked or not, from a handful of keys to many thousands, and
// for keys at either end of the 64 bits.
TEST(AskedInputs, KnowsEveryBalanceAskedAndNoOther) {
    for (const std::size_t count : {0u, 1u, 2u, 3u, 17u, 1000u, 40000u}) {
        standin::AskedInputs asked;
        standin::AskedInputs part;  // as one thread notes them: unsorted, repeated
        for (std::size_t i = 0; i < count; i += 2) {
            const std::string loan = "P-" + std::to_string(i);
            part.balances.push_back(standin::AskedInputs::balance_key(loan, "PRES"));
            part.balances.push_back(standin::AskedInputs::balance_key(loan, "PRES"));
        }
        asked.merge(std::move(part));
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string loan = "P-" + std::to_string(i);
            if (asked.asked_balance(loan, "PRES") != (i % 2 == 0)) ++wrong;
            if (asked.asked_balance(loan, "INT")) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << count << " balances";
    }
    standin::AskedInputs ends;
    ends.balances = {0, 1, 2, ~std::uint64_t{1}, ~std::uint64_t{0}};
    // Keys of real pairs never equal these, but the search must still stop
    // inside the array whatever key it looks for.
    EXPECT_FALSE(ends.asked_balance("P-1", "PRES"));
}

// Each thread's keys merged: sorted, each once, whatever their bits (the
// large parts are sorted by digits, the small by comparison), into an empty
// record or one that has keys already.
TEST(AskedInputs, MergesKeysSortedEachOnce) {
    std::mt19937_64 random{16};
    for (const std::size_t size : {0u, 5u, 1023u, 1024u, 5000u}) {
        std::vector<std::uint64_t> first(size);
        for (std::uint64_t& key : first) key = random();
        if (size > 0) first.front() = ~std::uint64_t{0};
        if (size > 1) first.back() = 0;
        if (size > 2) first[1] = first[2];  // asked twice
        std::vector<std::uint64_t> second(first.begin(), first.begin() + size / 2);
        for (std::size_t i = 0; i < size; ++i) second.push_back(random() >> (i % 64));
        std::vector<std::uint64_t> expected = first;
        expected.insert(expected.end(), second.begin(), second.end());
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());

        standin::AskedInputs asked;
        standin::AskedInputs part;
        part.balances = first;
        asked.merge(std::move(part));
        standin::AskedInputs other;
        other.balances = second;
        asked.merge(std::move(other));
        EXPECT_EQ(asked.balances, expected) << size << " keys";
    }
}

// A run with every balance as given, which RunFile keeps only for its loans.
struct RunWithBalances {
    standin::RunFile run;
    std::vector<standin::Balance> balances;
};

struct Settled {
    RunWithBalances copy;
    standin::AskedInputs asked;
};

Settled settle_recorded(const Json& run) {
    std::istringstream in{run.dump()};
    Settled settled{RunWithBalances{}, {}};
    // The reader keeps every balance only in a copy of a named file.
    const talvo::standin::RunFile file = standin::read_run_file("run.json", in);
    settled.copy.run.data = file.data;
    for (const auto& balance : run.value("balances", Json::array())) {
        settled.copy.balances.push_back(
            {balance["loan"], balance["concept"], balance["balance"].get<double>()});
    }
    standin::RunFileLoanSource loans{file.loans};
    const standin::AskedInputsRecording recording{settled.asked};
    standin::settle(file.data, loans, &TALVO);
    return settled;
}

std::vector<std::string> warnings_of(const Json& run, std::size_t most = 20) {
    const Settled settled = settle_recorded(run);
    return standin::unused_input_warnings(settled.copy.run.data, settled.copy.balances,
                                          settled.asked, most);
}

// The base run: one loan P-1 under PRES with interest concept INT.
TEST(UnusedInputs, EachInputNeverAskedForIsNamedWithTheClosestAskedName) {
    EXPECT_EQ(warnings_of(harness::base_run()), Names{});

    Json run = harness::base_run();
    run["settings"]["MSP:TpCalcIn"] = "D";
    run["settings"]["Unrelated"] = "x";
    run["concept_settings"]["PRES"] = {{"MSP:DEBUG", "1"}};
    run["concept_settings"]["INT"] = {{"MSP:NPer", "12"}, {"MSP:Nper", "6"}};
    run["concept_settings"]["ITN"] = {{"MSP:TipInt", "A"}};
    run["balances"].push_back({{"loan", "P-l"}, {"concept", "PRES"}, {"balance", 5}});
    run["balances"].push_back({{"loan", "P-1"}, {"concept", "INT"}, {"balance", 5}});
    run["concepts"].push_back({{"CMP:CONCEPTO", "VIV"}});
    EXPECT_EQ(
        warnings_of(run),
        (Names{
            R"(setting "MSP:TpCalcIn" was never asked for (did you mean "MSP:TpCalcInt"?))",
            R"(setting "Unrelated" was never asked for)",
            R"(setting "MSP:Nper" of concept "INT" was never asked for (did you mean "MSP:NPer"?))",
            R"(setting "MSP:TipInt" of concept "ITN" was never asked for (did you mean concept "INT"?))",
            R"(setting "MSP:DEBUG" of concept "PRES" was never asked for (did you mean "Msp:DEBUG"?))",
            R"(balance of loan "P-l" under concept "PRES" was never asked for (did you mean loan "P-1"?))",
            R"(balance of loan "P-1" under concept "INT" was never asked for (did you mean concept "PRES"?))",
            R"(concept "VIV" is used by no loan)",
        }));
}

// The usual slip: the balance is under a mistyped number, so the loan has none.
TEST(UnusedInputs, SuggestALoanNumberThatWasAskedForAndHadNoBalance) {
    Json run = harness::base_run();
    run["balances"][0]["loan"] = "P-I";
    EXPECT_EQ(
        warnings_of(run),
        Names{
            R"(balance of loan "P-I" under concept "PRES" was never asked for (did you mean loan "P-1"?))"});
}

TEST(UnusedInputs, AreCountedPastTheMostShownOfEachKind) {
    Json run = harness::base_run();
    for (const char* name : {"A1", "A2", "A3"}) run["settings"][name] = "x";
    EXPECT_EQ(warnings_of(run, 2),
              (Names{R"(setting "A1" was never asked for)", R"(setting "A2" was never asked for)",
                     "and 1 more settings never asked for"}));
}

// Each kind has its own cap, and what is past it is counted, not dropped.
TEST(UnusedInputs, EachKindIsCutAtTheMostShownAndTheRestCounted) {
    const struct {
        const char* kind;
        void (*add)(Json& run, const char* name);
    } kinds[] = {
        {"settings", [](Json& run, const char* name) { run["settings"][name] = "x"; }},
        {"concept settings",
         [](Json& run, const char* name) { run["concept_settings"]["PRES"][name] = "x"; }},
        {"balances",
         [](Json& run, const char* name) {
             run["balances"].push_back({{"loan", name}, {"concept", "PRES"}, {"balance", 5}});
         }},
        {"concepts",
         [](Json& run, const char* name) {
             run["concepts"].push_back({{"CMP:CONCEPTO", name}});
         }},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        Json run = harness::base_run();
        for (const char* name : {"Z1", "Z2", "Z3"}) k.add(run, name);
        EXPECT_EQ(warnings_of(run, 3).size(), 3u);
        const Names cut = warnings_of(run, 1);
        ASSERT_EQ(cut.size(), 2u) << ::testing::PrintToString(cut);
        EXPECT_NE(cut[0].find("\"Z1\""), std::string::npos) << cut[0];
        EXPECT_EQ(cut[1], std::string{"and 2 more "} + k.kind + " never asked for");
    }
}

// A database's balances are read again only when one may not have been asked.
TEST(UnusedInputs, BalancesAreVisitedOnlyWhenFewerWereAskedThanGiven) {
    Json run = harness::base_run();
    run["balances"].push_back({{"loan", "P-2"}, {"concept", "PRES"}, {"balance", 5}});
    const Settled settled = settle_recorded(run);
    const std::span<const standin::Balance> balances = settled.copy.balances;
    struct Case {
        std::size_t given;  // the balances the visitor hands out
        std::optional<std::size_t> count;
        std::size_t visits;
        std::size_t warnings;
    };
    for (const Case& c : {Case{1, 1, 0, 0}, Case{1, std::nullopt, 1, 0}, Case{2, 2, 2, 1},
                          Case{2, std::nullopt, 2, 1}}) {
        std::size_t visits = 0;
        const auto each = [&](const standin::BalanceVisitor& visit) {
            ++visits;
            for (std::size_t i = 0; i < c.given; ++i) {
                visit(balances[i].loan, balances[i].concept_code);
            }
        };
        const Names warnings =
            standin::unused_input_warnings(settled.copy.run.data, each, settled.asked, c.count);
        EXPECT_EQ(visits, c.visits) << c.given;
        EXPECT_EQ(warnings.size(), c.warnings) << c.given;
    }
}

// What every loan asked adds up: an input only the last loan asks is not named.
TEST(UnusedInputs, AreThoseNoLoanOfTheRunAsked) {
    Json run = harness::base_run();
    run["concepts"].push_back({{"CMP:CONCEPTO", "VIV"}, {"CMP:CPTO_I", "INTV"}});
    run["concept_settings"]["INTV"] = {{"MSP:TipInt", "V"}, {"MSP:Tipint", "V"}};
    const Json first = run["loans"][0];
    for (int i = 0; i < 300; ++i) {
        Json loan = first;
        loan["MSP:PRESTAMO"] = "L-" + std::to_string(i);
        if (i == 299) loan["concept"] = "VIV";
        run["loans"].push_back(loan);
        run["balances"].push_back(
            {{"loan", loan["MSP:PRESTAMO"]}, {"concept", loan["concept"]}, {"balance", 100}});
    }
    const Names expected{
        R"(setting "MSP:Tipint" of concept "INTV" was never asked for (did you mean "MSP:TipInt"?))"};
    EXPECT_EQ(warnings_of(run), expected);
}

TEST(UnusedInputs, OfARunWithoutLoansAreNone) {
    Json run = harness::base_run();
    run["loans"] = Json::array();
    run["settings"]["Unrelated"] = "x";
    EXPECT_EQ(warnings_of(run), Names{});
}

}  // namespace
