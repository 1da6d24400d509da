// Postings in words: each sentence, worked out again from the call's inputs
// and service answers, ends with the very amount posted; a posting that
// cannot be worked out exactly says only what was posted.
#include "standin/output/posting_words.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "database_support.h"
#include "run_process.h"
#include "settle_harness.h"
#include "standin/db/database_reader.h"
#include "standin/db/payroll_generator.h"
#include "standin/db/sqlite.h"
#include "standin/run_file/run_file_reader.h"
#include "standin/settle/settlement.h"
#include "talvo/talvo.h"

namespace {

using namespace talvo;
namespace harness = talvo::testing;
using harness::Json;

// Hands out the loans of another source, keeping each as positioned.
class KeptLoans final : public standin::LoanSource {
public:
    // Holds a reference, not a copy: the wrapped source must outlive this object, and it is used
    // up as this one is read.
    explicit KeptLoans(standin::LoanSource& from) : from_(from) {}
    // The wrapped source fills `loan` first and the copy is taken afterwards, so what is kept is
    // what the caller receives. At the end of the source nothing is added, so `kept` has one entry
    // for each successful call.
    bool next(standin::Loan& loan) override {
        if (!from_.next(loan)) return false;
        kept.push_back(loan);
        return true;
    }
    // In the order handed out, repeats included; the index is what pairs a loan with its call
    // result later.
    std::vector<standin::Loan> kept;

private:
    standin::LoanSource& from_;
};

// The amount a sentence ends with: its last word, read without its commas.
double final_figure(const std::string& sentence) {
    // Without any space find_last_of gives npos, and npos + 1 wraps to 0, so the whole sentence is
    // taken as the last word.
    std::string last = sentence.substr(sentence.find_last_of(' ') + 1);
    // The commas have to go before parsing: from_chars stops at the first character that is not
    // part of a number, so "18,088" would be read as 18.
    std::erase(last, ',');
    // Stays NaN when the last word is no number. NaN equals nothing, itself included, so the
    // caller's comparison then fails instead of passing on a leftover value.
    double value = std::nan("");
    // from_chars ignores the locale and gives the nearest double, so a figure printed with enough
    // digits reads back as exactly the double it came from. The exact comparison in the caller
    // depends on that.
    std::from_chars(last.data(), last.data() + last.size(), value);
    return value;
}

// Settles `loans` and checks that every posting is worded and that its
// sentence ends with its amount; returns how many postings there were.
std::size_t expect_every_posting_worded(const standin::RunData& data, standin::LoanSource& loans,
                                        const std::string& name) {
    // Settling draws the loans from the source one by one, and they are needed again afterwards to
    // word each call, hence the recording wrapper.
    KeptLoans kept{loans};
    const standin::RunResult result = standin::settle(data, kept, &TALVO);
    // EXPECT rather than ASSERT, since an ASSERT can only return from a void function. The run
    // therefore goes on after a mismatch, and the loop below is bounded by both sizes.
    EXPECT_EQ(result.calls.size(), kept.kept.size()) << name;
    std::size_t postings = 0;
    for (std::size_t i = 0; i < result.calls.size() && i < kept.kept.size(); ++i) {
        const standin::CallResult& call = result.calls[i];
        const standin::Loan& loan = kept.kept[i];
        // Call i is worded with loan i, so this relies on the calls being in the order in which
        // the loans were drawn. The concept is looked up by the index the loan carries, and at()
        // throws if that is out of range.
        const std::vector<std::string> words =
            standin::call_words(data, loan.record, data.concepts.at(loan.concept_index), call)
                .postings;
        // One sentence is expected for each posting, in the same order; the inner loop is bounded
        // by both sizes for the same reason as the outer one.
        EXPECT_EQ(words.size(), call.postings.size()) << name << " " << call.loan;
        for (std::size_t p = 0; p < words.size() && p < call.postings.size(); ++p) {
            const double posted = records::get(call.postings[p], records::TAB_N_Valor);
            const std::string where = name + " " + call.loan + ": " + words[p];
            // The fallback, such as "INT posted 10,000", also ends with the right amount, so the
            // check of the figure alone would let it through. Its " posted " is what tells it from
            // a sentence that was worked out.
            EXPECT_EQ(words[p].find(" posted "), std::string::npos) << where;
            // Compared without a tolerance: a sentence whose figure is off by even the last bit of
            // the double fails.
            EXPECT_EQ(final_figure(words[p]), posted) << where;
            ++postings;
        }
    }
    return postings;
}

TEST(PostingWords, EveryPostingOfTheSampleRunsIsWordedToItsAmount) {
    std::size_t postings = 0;
    for (const std::string& path : harness::run_files()) {
        // Not const, because its loans are moved into the source on the next line; only
        // `file.data` is used after that.
        standin::RunFile file = standin::read_run_file(path);
        standin::RunFileLoanSource loans{std::move(file.loans)};
        postings += expect_every_posting_worded(file.data, loans, path);
    }
    // Guards against passing on nothing: with no run files, or runs without postings, the checks
    // inside the loop would never be reached.
    EXPECT_GT(postings, 50u);
}

// Both methods over the generator's varied rates, dates, instalments and
// interest modes.
TEST(PostingWords, EveryPostingOfAGeneratedPayrollIsWordedToItsAmount) {
    const talvo::test_support::TempDir dir;
    const std::string path = dir.file("generated.db");
    standin::db::generate_payroll(path, 3000, 11);
    for (const char* method : {"N", "D"}) {
        SCOPED_TRACE(method);
        // The same generated rows are settled under both methods; only this setting differs
        // between the two rounds. The connection below belongs to one round and is closed at its
        // end, before the next update of the file.
        harness::execute(path, std::string{"UPDATE settings SET value = '"} + method +
                                   "' WHERE name = 'MSP:TpCalcInt'");
        standin::db::Connection connection{path, standin::db::Connection::Mode::ReadOnly};
        const standin::db::DatabaseRun run = standin::db::read_database_run(connection, {});
        // An UPDATE that matches no row is not an error in SQL, so without this check a missing
        // setting would go unnoticed and one method would be tested twice.
        ASSERT_EQ(run.data.settings.at("MSP:TpCalcInt"), method);
        // Built from the connection and the run's data, and declared after both, so it is
        // destroyed before either of them.
        standin::db::DatabaseLoanSource loans{connection, run.data};
        EXPECT_GT(expect_every_posting_worded(run.data, loans, path), 3000u);
    }
}

// One change to the base run and the full sentences expected of its first loan, both for what was
// posted and for what was not.
struct WordsCase {
    const char* name;
    Json changes;  // merged into the base run's loan, concept, period, settings, balance
    std::vector<std::string> words;
    // Empty unless given, but compared all the same: a case that leaves it out asserts that
    // nothing is reported as not posted.
    std::vector<std::string> not_posted = {};  // what was not posted, and why
};

// Builds a case's run from a fresh base run. Fields a case doesn't name keep their base values, so
// a case's expected sentences also depend on the base run, such as its instalment of 50,000.
Json run_of(const Json& changes) {
    Json run = harness::base_run();
    // update() merges key by key at the top level of the record: a key that is named replaces its
    // old value, the others stay.
    for (const char* record : {"CPR:RECORD", "TNM:RECORD", "settings"}) {
        if (changes.contains(record)) run[record].update(changes[record]);
    }
    // Replaced as a whole, unlike the records above: nothing the base run may have here survives
    // beside the case's own.
    if (changes.contains("concept_settings")) run["concept_settings"] = changes["concept_settings"];
    // Loan, concept and balance are changed only at index 0, the same entries that call_words_of
    // reads back.
    if (changes.contains("loan")) run["loans"][0].update(changes["loan"]);
    if (changes.contains("concept")) run["concepts"][0].update(changes["concept"]);
    if (changes.contains("balance")) run["balances"][0]["balance"] = changes["balance"];
    return run;
}

// The JSON is used twice, once read for the inputs and once settled for the result. Both must come
// from the same `run`, since the sentences are worked out from the inputs and checked against the
// postings.
standin::CallWords call_words_of(const Json& run) {
    const standin::RunFile file = harness::read_run(run);
    const standin::CallResult call = harness::settle_one(run);
    const standin::Loan& loan = file.loans.at(0);
    return standin::call_words(file.data, loan.record, file.data.concepts.at(0), call);
}

std::vector<std::string> words_of(const Json& run) {
    return call_words_of(run).postings;
}

std::vector<std::string> unposted_of(const Json& run) {
    return call_words_of(run).not_posted;
}

TEST(PostingWords, EachMethodAndPostingInWords) {
    // 24% a year compounded over 12 periods is 1.24^(1/12) - 1 = 1.80876%, so 1,000,000 bears
    // 18,087.582. The 0.4 in the balance shows that the fraction is dropped before the rate is
    // applied.
    const Json compound = {
        {"concept_settings", {{"INT", {{"MSP:TipInt", "A"}, {"MSP:NPer", "12"}}}}},
        {"loan", {{"MSP:I", 24}}},
        {"balance", 1000000.4}};
    // 29.02.2024 plus 30 days is 30.03.2024, within the period. Counted 30 to a month that is 30 +
    // 1 = 31 days, so the rate is 24% × 31 / 360 = 2.06667%.
    const Json day_count = {
        {"settings", {{"MSP:TpCalcInt", "D"}}},
        {"loan", {{"MSP:I", 24}, {"MSP:F_Ult_Int", "2024-02-29"}, {"MSP:Per_I", 30}}},
        {"balance", 1000000.4}};
    // Interest mode "V" takes the instalment off before the rate is applied: (1,000,000 - 50,000)
    // × 2.06667% = 19,633.333. The balance is whole here, so the sentence has no remark about
    // whole units.
    Json day_count_first = day_count;
    day_count_first["loan"]["MSP:Pag_Interes"] = "V";
    day_count_first["balance"] = 1000000;
    // Copied from `day_count`, not from the variant above, so the instalment isn't taken off
    // first. With "J" the real days count: 24% × 30 / 366 = 1.96721%.
    Json day_count_calendar = day_count;
    day_count_calendar["loan"]["MSP:Tipo_Ano"] = "J";
    // Several cases sit on a limit. A base of 500,000 against a minimum of 500,000 bears no
    // charge, as it must be above it. In February, 01.02.2025 plus 30 days is 03.03.2025, one day
    // past 28.02.2025 plus 2 days, so the interest is still not due. A balance of 30,000 with
    // interest 600 caps the instalment at 30,600.
    const WordsCase cases[] = {
        {"compound rate, balance in whole units",
         compound,
         {"interest INT = balance 1,000,000 (1,000,000.4 in whole units) × rate 1.80876% for 1 "
          "period (compound: 24% over 12 periods) = 18,087.582, rounded to 18,088",
          "instalment PRES = the loan's instalment 50,000"}},
        {"compound rate, the periods setting read as the module reads a number",
         {{"concept_settings", {{"INT", {{"MSP:TipInt", "A"}, {"MSP:NPer", " 12 months"}}}}},
          {"loan", {{"MSP:I", 24}}}},
         {"interest INT = balance 1,000,000 × rate 1.80876% for 1 period (compound: 24% over 12 "
          "periods) = 18,087.582, rounded to 18,088",
          "instalment PRES = the loan's instalment 50,000"}},
        {"compound rate, no periods set: 2",
         {{"concept_settings", {{"INT", {{"MSP:TipInt", "a"}}}}}, {"loan", {{"MSP:I", 24}}}},
         {"interest INT = balance 1,000,000 × rate 11.3553% for 1 period (compound: 24% over 2 "
          "periods) = 113,552.873, rounded to 113,553",
          "instalment PRES = the loan's instalment 50,000"}},
        {"simple rate over a calendar year",
         {{"loan", {{"MSP:I", 24}, {"MSP:Tipo_Ano", "J"}}}},
         {"interest INT = balance 1,000,000 × rate 1.96721% for 30 days (simple: 24% a year of 366 "
          "days) = 19,672.131, rounded to 19,672",
          "instalment PRES = the loan's instalment 50,000"}},
        {"simple rate, the instalment lowered to balance and interest",
         {{"loan", {{"MSP:I", 24}}}, {"balance", 30000}},
         {"interest INT = balance 30,000 × rate 2% for 30 days (simple: 24% a year of 360 days) = "
          "600, rounded to 600",
          "instalment PRES = the loan's instalment 50,000 lowered to balance 30,000 + interest 600 "
          "= 30,600"}},
        {"an exempt amount taken off the balance",
         {{"loan", {{"MSP:I", 24}}}, {"concept", {{"CMP:Vlr_I_Exc", 300}}}, {"balance", 1000000.4}},
         {"interest INT = balance 999,700 (1,000,000.4 less the exempt 300, in whole units) × rate "
          "2% for 30 days (simple: 24% a year of 360 days) = 19,994, rounded to 19,994",
          "instalment PRES = the loan's instalment 50,000"}},
        {"day count over a 360-day year",
         day_count,
         {"interest INT = balance 1,000,000 (1,000,000.4 in whole units) × rate 2.06667% for 31 "
          "days counted 30 to a month, 29.02.2024 to 30.03.2024 (by days: 24% a year of 360 days) "
          "= 20,666.667, rounded to 20,667",
          "instalment PRES = the loan's instalment 50,000"}},
        {"day count over a calendar year",
         day_count_calendar,
         {"interest INT = balance 1,000,000 (1,000,000.4 in whole units) × rate 1.96721% for 30 "
          "days, 29.02.2024 to 30.03.2024 (by days: 24% a year of 366 days) = 19,672.131, rounded "
          "to 19,672",
          "instalment PRES = the loan's instalment 50,000"}},
        {"day count, the instalment taken off first",
         day_count_first,
         {"interest INT = (balance 1,000,000 less the instalment 50,000 = 950,000) × rate 2.06667% "
          "for 31 days counted 30 to a month, 29.02.2024 to 30.03.2024 (by days: 24% a year of 360 "
          "days) = 19,633.333, rounded to 19,633",
          "instalment PRES = the loan's instalment 50,000"}},
        {"day count not yet due: no interest",
         {{"settings", {{"MSP:TpCalcInt", "D"}}},
          {"loan", {{"MSP:F_Ult_Int", "2024-03-15"}, {"MSP:Per_I", 30}}}},
         {"instalment PRES = the loan's instalment 50,000"},
         {"no interest INT: not yet due, charged up to 15.03.2024, and 30 days later is after the "
          "period's end 31.03.2024"}},
        {"day count not yet due at the end of February, with its allowance",
         {{"settings", {{"MSP:TpCalcInt", "D"}}},
          {"CPR:RECORD", {{"CPR:F_Ini", "2025-02-01"}, {"CPR:F_Fin", "2025-02-28"}}},
          {"loan", {{"MSP:F_Ult_Int", "2025-02-01"}, {"MSP:Per_I", 30}}}},
         {"instalment PRES = the loan's instalment 50,000"},
         {"no interest INT: not yet due, charged up to 01.02.2025, and 30 days later is after the "
          "period's end 28.02.2025 plus 2 days"}},
        {"no balance: the interest and the instalment lowered to 0 are not posted",
         {{"loan", {{"MSP:I", 24}}}, {"balance", 0}},
         {},
         {"not posted: interest INT = balance 0 × rate 2% for 30 days (simple: 24% a year of 360 "
          "days) = 0, rounded to 0, as only an amount above 0 is",
          "not posted: instalment PRES = the loan's instalment 50,000 lowered to balance 0 + "
          "interest 0 = 0, as only an amount above 0 is"}},
        {"an interest mode that bears none",
         {{"loan", {{"MSP:Pag_Interes", "N"}}}},
         {"instalment PRES = the loan's instalment 50,000"},
         {"no interest INT: the loan's interest mode MSP:Pag_Interes is \"N\", not \"A\" or "
          "\"V\""}},
        {"a charge whose base is not above the minimum",
         {{"concept", {{"CMP:CPTO_I", ""}, {"CMP:CPTO_C", "CARG"}, {"CMP:Vlr_Minimo", 500000}}},
          {"loan", {{"MSP:Prc_Cargo", 1.25}, {"MSP:Vlr_Base", 500000}}}},
         {"instalment PRES = the loan's instalment 50,000"},
         {"no charge CARG: its base 500,000 is not above the minimum 500,000"}},
        {"a charge on a loan with no balance",
         {{"concept", {{"CMP:CPTO_I", ""}, {"CMP:CPTO_C", "CARG"}}},
          {"loan", {{"MSP:Prc_Cargo", 1.25}, {"MSP:Vlr_Base", 1000000}}},
          {"balance", 0}},
         {"instalment PRES = the loan's instalment 50,000"},
         {"no charge CARG: the balance 0 is not above 0"}},
        {"a loan charge, for 15 days",
         {{"CPR:RECORD", {{"CPR:F_Fin", "2024-03-15"}}},
          {"concept", {{"CMP:CPTO_I", ""}, {"CMP:CPTO_C", "CARG"}}},
          {"loan", {{"MSP:Prc_Cargo", 1.25}, {"MSP:Vlr_Base", 1000000}}}},
         {"instalment PRES = the loan's instalment 50,000",
          "charge CARG = 1.25% of base 1,000,000 × 15 days × 1 / (30 × 1,000) = 6.25"}},
    };
    for (const WordsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both lists are compared whole and in order, so an extra, missing or reworded sentence
        // fails the case. Each call builds and settles the run again.
        EXPECT_EQ(words_of(run_of(c.changes)), c.words);
        EXPECT_EQ(unposted_of(run_of(c.changes)), c.not_posted);
    }
}

TEST(PostingWords, APostingNotWorkedOutExactlyOnlySaysWhatWasPosted) {
    const Json run = harness::base_run();
    const standin::RunFile file = harness::read_run(run);
    const standin::CallResult settled = harness::settle_one(run);
    // ASSERT, because the postings are indexed by 0 and 1 below.
    ASSERT_EQ(settled.postings.size(), 2u);
    // Words any call against the same unchanged inputs, so a difference in the sentences can only
    // come from what was altered in the call.
    const auto words = [&](const standin::CallResult& call) {
        return standin::call_words(file.data, file.loans.at(0).record, file.data.concepts.at(0),
                                   call)
            .postings;
    };
    // The untouched call is worded in full, which shows that the fallbacks below are due to the
    // alterations and not to the base run.
    ASSERT_EQ(words(settled).at(0).rfind("interest INT = balance 1,000,000 ", 0), 0u);

    // The interest a hair off what the inputs give.
    standin::CallResult off = settled;
    const double interest = records::get(off.postings[0], records::TAB_N_Valor);
    // The next double above 10,000 is about 1.8e-12 away, hence 10,000.000000000002 in the
    // sentence. Only this posting falls back; the instalment beside it keeps its full sentence.
    records::set(off.postings[0], records::TAB_N_Valor, std::nextafter(interest, 1e9));
    EXPECT_EQ(words(off), (std::vector<std::string>{"INT posted 10,000.000000000002",
                                                    "instalment PRES = the loan's instalment "
                                                    "50,000"}));

    // No service answers to work from.
    standin::CallResult unlogged = settled;
    // The amounts are still right, yet both postings fall back, the instalment included: a
    // matching figure is not enough without the answers it was worked out from.
    unlogged.services.clear();
    EXPECT_EQ(words(unlogged),
              (std::vector<std::string>{"INT posted 10,000", "PRES posted 50,000"}));

    // What was not posted is told only of a call whose postings are all the
    // ones worked out: here the interest mode bears none, yet INT was posted.
    Json no_interest = run;
    // Only the inputs change here; the call is still the one settled under the base run, so the
    // two contradict each other on purpose.
    no_interest["loans"][0]["MSP:Pag_Interes"] = "N";
    const standin::RunFile other = harness::read_run(no_interest);
    EXPECT_EQ(standin::call_words(other.data, other.loans.at(0).record, other.data.concepts.at(0),
                                  settled)
                  .not_posted,
              std::vector<std::string>{});

    // Postings other than the module's order and codes.
    standin::CallResult swapped = settled;
    // Each posting keeps its own code and amount and only the order differs, yet both lose their
    // full sentences. The fallback follows the order of the postings as they stand.
    std::swap(swapped.postings[0], swapped.postings[1]);
    EXPECT_EQ(words(swapped),
              (std::vector<std::string>{"PRES posted 50,000", "INT posted 10,000"}));
}

// Shortest means the fewest digits that read back as the same double: 0.1 + 0.2 needs all 17,
// while 6.25 needs three. Commas go only into the whole part and the sign isn't counted, as in
// -1,234.5. Large values are written out without an exponent, and NaN is left ungrouped.
TEST(PostingWords, FiguresAreTheShortestTextInGroupsOfThree) {
    const std::pair<double, const char*> cases[] = {
        {0, "0"},
        {6.25, "6.25"},
        {999, "999"},
        {1000, "1,000"},
        {-1234.5, "-1,234.5"},
        {24708246, "24,708,246"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1,000,000,000,000,000,000,000"},
        {std::nan(""), "nan"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(standin::figure_text(value), text) << text;
}

}  // namespace
