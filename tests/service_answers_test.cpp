// The services as the stand-in answers them from the run and the loan, and
// the log of every call, asked through PRUZ as the module asks.
#include "standin/settle/service_answers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "run_builder.h"
#include "standin/run_file/run_file_reader.h"
#include "standin/settle/settlement.h"
#include "talvo/host_abi.h"

namespace {

using namespace talvo;
using standin::Service;
using standin::ServiceArg;
using standin::ServiceCall;

// Options are passed by pointer, so these need addresses. The log is expected to hold the value
// pointed to, and 7 beside 0 shows that the value itself gets there.
const std::uint8_t kZero = 0;
const std::uint8_t kSeven = 7;
// Stands for a null pointer in the expected logs, distinct from an empty text and from a byte of
// 0.
const ServiceArg kNull = std::monostate{};
ServiceArg text(const char* t) {
    return std::string{t};
}
ServiceArg byte(std::uint8_t b) {
    return b;
}

// Answers are kept as text so that settings and balances share one table. A balance goes through
// std::to_string on both sides, so -3.5 is compared as "-3.500000"; its exact double is compared
// in `logged`.
struct Case {
    const char* what;
    std::function<std::string()> ask;  // asks one service; its answer as the caller sees it
    std::string answer;
    ServiceCall logged;
};

std::string leervsv(const char* name, const std::uint8_t* option, const char* description,
                    const char* kind, const char* default_value, const char* text1 = nullptr,
                    const char* text2 = nullptr) {
    // The answer is written into this local buffer, and the return copies it up to its NUL into a
    // string that outlives it.
    char result[TALVO_SETTING_TEXT_ROOM];
    pruz_leervsv(result, sizeof result, name, option, description, kind, default_value, text1,
                 text2);
    return result;
}

std::string varcptgen(const char* code, const char* name, const std::uint8_t* option) {
    char result[TALVO_SETTING_TEXT_ROOM];
    // The two "No" texts are fixed here, so they appear as the second and third arguments in each
    // expected log of this service.
    pruz_varcptgen(result, sizeof result, code, "No", "No", name, option);
    return result;
}

std::string balance(const char* loan, const char* code, const std::uint8_t* option3 = nullptr) {
    // The first two options are fixed at 0 and only the third varies, null unless given; the
    // expected logs therefore hold byte(0) twice and then kNull or byte(7).
    return std::to_string(pruz_o_sldmsp(loan, code, &kZero, &kZero, option3));
}

// The answers rest on the run and loan built in the first test below, so a change there must be
// matched here. The position counts as well: case i is compared with the i-th answer and the i-th
// log entry. Each `logged` lists the arguments in the order in which the service takes them, with
// nulls kept as kNull, so a dropped or swapped argument shows.
const Case kCases[] = {
    {"a setting that is given",
     [] { return leervsv("MSP:DEBUGTALVO", &kZero, "Visualiza proceso TALVO", "Numerica", "0"); },
     "1",
     {Service::LEERVSV,
      {text("MSP:DEBUGTALVO"), byte(0), text("Visualiza proceso TALVO"), text("Numerica"),
       text("0"), kNull, kNull},
      std::string{"1"}}},
    {"a setting that is not given answers the default passed",
     [] { return leervsv("MSP:TpCalcInt", &kZero, "Tipo", "Afanumerica", "N"); },
     "N",
     {Service::LEERVSV,
      {text("MSP:TpCalcInt"), byte(0), text("Tipo"), text("Afanumerica"), text("N"), kNull, kNull},
      std::string{"N"}}},
    {"a setting name matches exactly, case included",
     [] { return leervsv("msp:debugtalvo", nullptr, nullptr, nullptr, "D", "t1", "t2"); },
     "D",
     {Service::LEERVSV,
      {text("msp:debugtalvo"), kNull, kNull, kNull, text("D"), text("t1"), text("t2")},
      std::string{"D"}}},
    {"no setting and no default gives the empty text",
     [] { return leervsv("Other", &kSeven, nullptr, nullptr, nullptr); },
     "",
     {Service::LEERVSV,
      {text("Other"), byte(7), kNull, kNull, kNull, kNull, kNull},
      std::string{}}},
    {"a concept setting that is given",
     [] { return varcptgen("INT", "MSP:NPer", &kZero); },
     "12",
     {Service::VARCPTGEN,
      {text("INT"), text("No"), text("No"), text("MSP:NPer"), byte(0)},
      std::string{"12"}}},
    {"a concept setting of another name is not given",
     [] { return varcptgen("INT", "MSP:Debug", nullptr); },
     "",
     {Service::VARCPTGEN,
      {text("INT"), text("No"), text("No"), text("MSP:Debug"), kNull},
      std::string{}}},
    {"a concept code matches exactly, trailing blanks included",
     [] { return varcptgen("INT ", "MSP:NPer", &kZero); },
     "",
     {Service::VARCPTGEN,
      {text("INT "), text("No"), text("No"), text("MSP:NPer"), byte(0)},
      std::string{}}},
    {"the balance of the loan under its concept",
     [] { return balance("P-1", "PRES"); },
     std::to_string(1000000.4),
     {Service::O_SLDMSP, {text("P-1"), text("PRES"), byte(0), byte(0), kNull}, 1000000.4}},
    {"the balance under another concept of the loan",
     [] { return balance("P-1", "VIV", &kSeven); },
     std::to_string(-3.5),
     {Service::O_SLDMSP, {text("P-1"), text("VIV"), byte(0), byte(0), byte(7)}, -3.5}},
    {"no balance given for the pair gives 0",
     [] { return balance("P-1", "INT"); },
     std::to_string(0.0),
     {Service::O_SLDMSP, {text("P-1"), text("INT"), byte(0), byte(0), kNull}, 0.0}},
    {"a balance of another loan is not the current loan's",
     [] { return balance("P-2", "PRES"); },
     std::to_string(0.0),
     {Service::O_SLDMSP, {text("P-2"), text("PRES"), byte(0), byte(0), kNull}, 0.0}},
};

// ask_every_case runs in the module's place, with no arguments and no result, so its answers leave
// through this global. The test empties it before settling.
std::vector<std::string> g_answers;

void ask_every_case() {
    // One settled loan asks all the cases in turn, which puts them all in the log of a single
    // call.
    for (const Case& c : kCases) g_answers.push_back(c.ask());
}

bool operator==(const ServiceCall& a, const ServiceCall& b) {
    // Arguments and result are compared exactly, doubles included, and also by the kind of value
    // held: a null never equals an empty text.
    return a.service == b.service && a.args == b.args && a.result == b.result;
}

TEST(ServiceAnswers, AnswerFromTheRunAndTheLoanAndLogEveryCall) {
    standin::RunData data;
    data.settings = {{"MSP:DEBUGTALVO", "1"}};
    data.concept_settings = {{"INT", {{"MSP:NPer", "12"}}}};
    data.concepts = {test_support::concept_buffer("PRES")};
    // Balances are given for P-1 only, under PRES and VIV. The cases that ask for P-1 under INT,
    // or for P-2, therefore find none and expect 0.
    standin::Loan loan = test_support::loan(0, "P-1");
    loan.balances = {{"P-1", "PRES", 1000000.4}, {"P-1", "VIV", -3.5}};
    standin::RunFileLoanSource source{{loan}};
    g_answers.clear();

    const standin::RunResult result = standin::settle(data, source, &ask_every_case);

    // Both sizes are asserted before the loop, which indexes the answers and the log by the case
    // number.
    ASSERT_EQ(g_answers.size(), std::size(kCases));
    const std::vector<ServiceCall>& log = result.calls.at(0).services;
    ASSERT_EQ(log.size(), std::size(kCases));
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        EXPECT_EQ(g_answers[i], kCases[i].answer) << kCases[i].what;
        // The comparison is made here rather than by EXPECT_EQ, whose templates would not find an
        // operator declared in this unnamed namespace.
        EXPECT_TRUE(log[i] == kCases[i].logged) << kCases[i].what;
    }
}

TEST(ServiceAnswers, LogTheFullAnswerWhileTheCallerGetsItCut) {
    const std::string long_value(2000, 'v');
    standin::RunData data;
    data.settings = {{"Long", long_value}};
    standin::ServiceAnswers answers{data};
    const standin::Loan loan = test_support::loan(0, "P");
    std::vector<ServiceCall> log;
    // The loan and its log must be in place before the service is asked, and the table must be set
    // before PRUZ is called, since the answer comes through both.
    answers.begin(loan, &log);
    hostrt_set_services(standin::ServiceAnswers::table(), &answers);

    char result[TALVO_SETTING_TEXT_ROOM];
    // The returned length is that of the whole value, 2000, while the buffer receives at most its
    // size less one, followed by the NUL. A caller can tell from the two that the text was cut.
    const std::uint32_t length = pruz_leervsv(result, sizeof result, "Long", nullptr, nullptr,
                                              nullptr, nullptr, nullptr, nullptr);

    // The host holds a pointer to the local `answers`, so it is taken back before the checks: a
    // failing ASSERT_EQ returns from the test at once and would skip it.
    hostrt_set_services(nullptr, nullptr);
    answers.end();
    EXPECT_EQ(length, long_value.size());
    EXPECT_EQ(std::string{result}, long_value.substr(0, sizeof result - 1));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(std::get<std::string>(log[0].result), long_value);
}

// Answers are remembered by the address of the name asked, so each is checked
// against the texts again: a buffer reused for another name or code, codes
// taking turns under one name, more names than are remembered, and the empty
// name all answer as looked up afresh, and the recording holds every pair.
TEST(ServiceAnswers, AnswerTheTextsAskedWhereverTheyLie) {
    standin::RunData data;
    data.settings = {{"A", "1"}, {"B", "2"}, {"", "empty"}};
    data.concept_settings = {{"INT", {{"MSP:NPer", "12"}, {"MSP:Debug", "1"}}},
                             {"VIV", {{"MSP:NPer", "6"}}}};
    std::vector<std::string> many;  // more names than are remembered
    // N0 to N11 have no setting, so each must answer the default passed.
    for (int i = 0; i < 12; ++i) many.push_back("N" + std::to_string(i));
    standin::AskedInputs asked;
    {
        // Inputs are recorded while this object lives. The inner block ends it before `asked` is
        // compared below.
        const standin::AskedInputsRecording recording{asked};
        standin::ServiceAnswers answers{data};
        // The table is called directly with `answers` as its context, so nothing is registered
        // with the host. No loan is begun either, as settings and concept settings come from the
        // run alone.
        const hostrt_services* services = standin::ServiceAnswers::table();
        const auto setting = [&](const char* name) {
            const hostrt_text answer = services->leervsv(&answers, name, nullptr, nullptr, nullptr,
                                                         "dflt", nullptr, nullptr);
            // Built from pointer and size, so the check covers the length the service states and
            // does not look for a NUL.
            return std::string{answer.data, answer.size};
        };
        const auto concept_setting = [&](const char* code, const char* name) {
            const hostrt_text answer =
                services->varcptgen(&answers, code, "No", "No", name, nullptr);
            return std::string{answer.data, answer.size};
        };
        // Each ask overwrites these same buffers, so the address stays while the text changes; an
        // answer remembered by address alone would come out wrong. strcpy does not check the room:
        // a new name may have at most 15 characters and a new code 7.
        char name[16];
        char code[8];
        // The later rounds start from what the earlier ones left remembered, by then with the
        // twelve other names asked in between.
        for (int round = 0; round < 3; ++round) {
            // "AB" starts with "A", so comparing only the length of the remembered name would
            // answer "1" in place of the default. "A" comes back at the end to be answered again
            // after others have used its address.
            const struct {
                const char* name;
                const char* expected;
            } settings[] = {{"A", "1"}, {"B", "2"}, {"AB", "dflt"}, {"", "empty"}, {"A", "1"}};
            for (const auto& c : settings) {
                std::strcpy(name, c.name);
                EXPECT_EQ(setting(name), c.expected) << c.name;
            }
            // A null name answers as the empty name does, and adds no entry of its own to the
            // recording.
            EXPECT_EQ(setting(nullptr), "empty");
            const struct {
                const char* code;
                const char* name;
                // INT and VIV take turns under one name and must give 12, 6 and 12 again.
                // "MSP:NPe" and "IN" each fall one character short of a known text, so a match on
                // a prefix would show as 12 where nothing is given.
                const char* expected;
            } concept_settings[] = {{"INT", "MSP:NPer", "12"}, {"VIV", "MSP:NPer", "6"},
                                    {"INT", "MSP:NPer", "12"}, {"PRES", "MSP:NPer", ""},
                                    {"INT", "MSP:Debug", "1"}, {"INT", "MSP:NPe", ""},
                                    {"IN", "MSP:NPer", ""}};
            for (const auto& c : concept_settings) {
                std::strcpy(code, c.code);
                std::strcpy(name, c.name);
                EXPECT_EQ(concept_setting(code, name), c.expected) << c.code << " " << c.name;
            }
            // Here each name lies at an address of its own, unlike the reused buffer above, so
            // these asks compete for the places in which names are remembered.
            for (const std::string& n : many) EXPECT_EQ(setting(n.c_str()), "dflt") << n;
        }
    }
    // Names without a setting, such as "AB", are recorded as well, and three rounds of asking
    // leave one entry for each. The comparator is part of the set's type and must match for the
    // two sets to be compared.
    std::set<std::string, std::less<>> settings{"A", "B", "AB", ""};
    settings.insert(many.begin(), many.end());
    EXPECT_EQ(asked.settings, settings);
    const auto key = standin::AskedInputs::key;
    // Seven asks a round make six pairs, as INT with MSP:NPer is asked twice. The pairs that found
    // nothing are among them.
    EXPECT_EQ(asked.concept_settings,
              (std::set<std::string, std::less<>>{key("INT", "MSP:NPer"), key("VIV", "MSP:NPer"),
                                                  key("PRES", "MSP:NPer"), key("INT", "MSP:Debug"),
                                                  key("INT", "MSP:NPe"), key("IN", "MSP:NPer")}));
}

// The balance last asked is remembered for the loan being settled only, and
// checked against the texts of each ask.
TEST(ServiceAnswers, AnswerEachBalanceOfTheLoanBeingSettled) {
    standin::RunData data;
    standin::Loan first = test_support::loan(0, "P-1");
    first.balances = {{"P-1", "PRES", 10}, {"P-1", "VIV", 20}};
    // Both loans carry the number P-1, so the texts asked cannot tell them apart; only the change
    // of the loan being settled can.
    standin::Loan second = test_support::loan(0, "P-1");
    second.balances = {{"P-1", "PRES", 30}};
    standin::AskedInputs asked;
    {
        const standin::AskedInputsRecording recording{asked};
        standin::ServiceAnswers answers{data};
        const hostrt_services* services = standin::ServiceAnswers::table();
        char loan[8];
        char code[8];
        // Both texts are copied into the same two buffers each time, so neither address ever
        // changes between asks.
        const auto balance = [&](const char* loan_number, const char* concept_code) {
            std::strcpy(loan, loan_number);
            std::strcpy(code, concept_code);
            return services->o_sldmsp(&answers, loan, code, nullptr, nullptr, nullptr);
        };
        answers.begin(first, nullptr);
        EXPECT_EQ(balance("P-1", "PRES"), 10);
        // The same ask again, which may come from memory and must give the same balance.
        EXPECT_EQ(balance("P-1", "PRES"), 10);
        EXPECT_EQ(balance("P-1", "VIV"), 20);
        // Only the loan number differs from the ask before it. Checking the concept alone would
        // give 20 again.
        EXPECT_EQ(balance("P-2", "VIV"), 0);
        EXPECT_EQ(balance("P-1", "VIV"), 20);
        answers.end();
        answers.begin(second, nullptr);
        // The texts and addresses are those of the first loan's asks; a balance kept past end()
        // would give 10 here, and 20 in the next line.
        EXPECT_EQ(balance("P-1", "PRES"), 30);
        EXPECT_EQ(balance("P-1", "VIV"), 0);
        answers.end();
    }
    for (const auto& [loan_number, concept_code] : {std::pair{"P-1", "PRES"}, {"P-1", "VIV"}}) {
        EXPECT_TRUE(asked.asked_balance(loan_number, concept_code)) << loan_number << concept_code;
    }
    // P-2 and PRES were each asked, but never together, so the pair must not count as asked.
    EXPECT_FALSE(asked.asked_balance("P-2", "PRES"));
    // Asked and given: P-1 PRES and P-1 VIV; asked and not given: P-2 VIV,
    // and P-1 VIV of the second loan, which has none.
    EXPECT_EQ(asked.given_balances_asked(), 2u);
    // The second loan's P-1 PRES adds nothing, being the same pair and again given. P-1 VIV counts
    // twice, once given and once not, which with P-2 VIV makes four.
    EXPECT_EQ(asked.balances.size(), 4u);
    // P-2 stands first because its miss came first. P-1 is listed although other asks for it were
    // answered.
    EXPECT_EQ(asked.loans_without_balance, (std::vector<std::string>{"P-2", "P-1"}));
}

}  // namespace
