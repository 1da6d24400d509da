// The big arrays of a run file ("balances", "loans") are parsed in chunks of
// whole elements on several threads. Whatever the chunks, the fast reading
// must give what the exact parser gives on one pass: the same loans, balances
// and first loan of each concept, the same problem at the same place, or
// leave a document that is not well-formed to the exact parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <istream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>

#include "made_up_input.h"
#include "standin/run_file/run_file_document.h"

namespace talvo::standin {
namespace {

// Enough elements for many chunks of each array.
constexpr std::size_t kLoans = 4000;

// Keeps the loans handed over as text, so that two readings can be compared as strings. The raw
// bytes of the record go in whole, so a difference in any field shows without the fields being
// named here. Entries follow the order of the calls, so loans handed over out of order differ too.
class KeptLoans final : public LoanHandler {
public:
    bool loan(Loan& loan, std::string_view concept_code) override {
        text += std::to_string(loan.index) + ' ';
        text.append(reinterpret_cast<const char*>(loan.record.data()), loan.record.size());
        text.append(concept_code);
        text += '\n';
        return true;
    }
    std::string text;
};

struct Reading {
    DocumentOutcome outcome;
    std::string loans;
    std::string rest;  // balances, first loans of each concept, loans begun
};

// Parses from scratch with its own stream, result and handler, so the two readings a test compares
// share nothing. The outcome comes back unchecked: a test must look at ask_exact and problem
// before it relies on the texts.
Reading read(const std::string& document, JsonParser parser) {
    std::istringstream in{document};
    ParsedRunFile parsed;
    KeptLoans kept;
    Reading reading;
    reading.outcome = parse_run_document(in, parser, parsed, kept);
    reading.loans = std::move(kept.text);
    for (std::size_t i = 0; i < parsed.balances.size(); ++i) {
        const Balance balance = parsed.balances.at(i);
        // std::to_string writes six decimals, so the quarters from balance_at come out exactly:
        // balance 7 gives P-7/PRES/7.250000.
        reading.rest += balance.loan + '/' + balance.concept_code + '/' +
                        std::to_string(balance.balance) + '\n';
    }
    // The index is that of the first loan of the concept, counted over the whole array: the loans
    // of loan_at give PRES@0, OTRO@1 and LATE@3777.
    for (const auto& [code, first] : parsed.loan_concepts)
        reading.rest += code + '@' + std::to_string(first) + '\n';
    reading.rest += std::to_string(parsed.loans);
    return reading;
}

// A run file whose loans and balances hold texts that look like JSON's own
// punctuation, escapes of every kind, and a concept that first appears late.
struct Document {
    std::string balance_at(std::size_t i) const {
        return R"({"loan": "P-)" + std::to_string(i) + R"(", "concept": "PRES", "balance": )" +
               std::to_string(i) + ".25}";
    }
    // The employee texts take turns by i modulo their number and are written as JSON source,
    // escapes included. They are hard to split on: a bracket, brace or comma inside a text ends
    // nothing, and the quote after two backslashes does close the text, while the one after three
    // does not. Even loans are PRES and odd ones OTRO, except 3777, which alone is LATE.
    std::string loan_at(std::size_t i) const {
        static constexpr std::string_view kEmployees[] = {
            R"(E-[1])", R"(E-{2}, \"x\")", R"(E-\\)", R"(E-\\\"],)", R"(E-\u00e9\n)", "E-\xc3\xb1"};
        const std::string concept_code = i == 3777 ? "LATE" : (i % 2 == 0 ? "PRES" : "OTRO");
        return R"({"MSP:PRESTAMO": "P-)" + std::to_string(i) + R"(", "MSP:EMPLEADO": ")" +
               std::string{kEmployees[i % std::size(kEmployees)]} + R"(", "MSP:Cuota": )" +
               std::to_string(i) + R"(.5, "MSP:F_Ult_Int": "2024-02-29", "concept": ")" +
               concept_code + "\"}";
    }
    // The text has no concepts array, and parse_run_document is expected to accept that here, so
    // the loans may name codes that nothing declares.
    std::string text() const {
        std::string out = R"({"GLO:ANO": "2024", "GLO:MES": "03", "balances": [)";
        for (std::size_t i = 0; i < kLoans; ++i) {
            out += i == 0 ? "\n  " : ",\n  ";
            out += i == broken_balance ? balance_replacement : balance_at(i);
        }
        out += R"(], "loans": [)";
        for (std::size_t i = 0; i < kLoans; ++i) {
            out += i == 0 ? "\n  " : (one_line ? ", " : ",\n  ");
            out += i == broken_loan ? loan_replacement : loan_at(i);
        }
        return out + loans_end;
    }
    // An index of kLoans is past the last element, so by default the loops do not meet it and
    // nothing is replaced. An empty replacement at a real index still leaves its commas, which
    // gives two in a row.
    std::size_t broken_balance = kLoans;
    std::string balance_replacement;
    std::size_t broken_loan = kLoans;
    std::string loan_replacement;
    std::string loans_end = "\n]}\n";
    bool one_line = false;
};

TEST(RunFileChunks, ReadAsTheExactParserReadsInOnePass) {
    // Loans are tried one per line and all on one line, so that finding where an element ends
    // cannot hang on line breaks.
    for (const bool one_line : {false, true}) {
        Document document;
        document.one_line = one_line;
        const std::string text = document.text();
        ASSERT_GT(text.size(), std::size_t{512} << 10);
        const Reading fast = read(text, JsonParser::Fast);
        const Reading exact = read(text, JsonParser::Exact);
        ASSERT_FALSE(fast.outcome.ask_exact);
        ASSERT_FALSE(fast.outcome.problem) << fast.outcome.problem->place;
        ASSERT_FALSE(exact.outcome.problem) << exact.outcome.problem->place;
        EXPECT_EQ(fast.loans, exact.loans);
        EXPECT_EQ(fast.rest, exact.rest);
        // Both readings could agree on a wrong index, so the true one is checked too. Counted from
        // the start of a later chunk, it would be smaller than 3777.
        EXPECT_NE(fast.rest.find("LATE@3777"), std::string::npos);
    }
}

TEST(RunFileChunks, AProblemDeepInAnArrayIsNamedAsInOnePass) {
    struct Case {
        std::size_t balance;
        std::string balance_text;
        std::size_t loan;
        std::string loan_text;
        std::string place;
        std::string what;
    };
    // An index of kLoans leaves that array intact. The last case breaks both arrays: balances come
    // first in the text, so balances[3900] is the earlier problem although 10 is the smaller
    // index.
    const Case cases[] = {
        {kLoans, "", 2500, R"({"MSP:PRESTAMO": "P-1", "MSP:Cuota": "x", "concept": "PRES"})",
         "loans[2500].MSP:Cuota", "expected a number, found a string"},
        {kLoans, "", 3999, R"({"MSP:PRESTAMO": "P-1", "MSP:Per_I": 1.5, "concept": "PRES"})",
         "loans[3999].MSP:Per_I", "expected an integer within the 32-bit signed range, found 1.5"},
        {kLoans, "", 1234, R"({"MSP:PRESTAMO": "P-1"})", "loans[1234]", "missing key \"concept\""},
        {kLoans, "", 3001, R"("P-1")", "loans[3001]", "expected an object, found a string"},
        {kLoans, "", 2222, R"({"MSP:PRESTAMO": "P-1", "x y": 1})", R"(loans[2222]["x y"])",
         "unknown key"},
        {1800, R"({"loan": "P-1", "concept": "PRES"})", kLoans, "", "balances[1800]",
         "missing key \"balance\""},
        // The earlier of two problems, in an earlier chunk, is the one.
        {3900, R"({"loan": 1})", 10, R"({"concept": 1})", "balances[3900].loan",
         "expected a string, found a number"},
    };
    for (const Case& c : cases) {
        Document document;
        document.broken_balance = c.balance;
        document.balance_replacement = c.balance_text;
        document.broken_loan = c.loan;
        document.loan_replacement = c.loan_text;
        const std::string text = document.text();
        const Reading fast = read(text, JsonParser::Fast);
        const Reading exact = read(text, JsonParser::Exact);
        // These documents are well-formed JSON with wrong content, so the fast parser has to name
        // the problem itself. The ASSERTs also guard the optional, which is read through -> just
        // below.
        ASSERT_FALSE(fast.outcome.ask_exact) << c.place;
        ASSERT_TRUE(fast.outcome.problem) << c.place;
        ASSERT_TRUE(exact.outcome.problem) << c.place;
        EXPECT_EQ(fast.outcome.problem->place, c.place);
        EXPECT_EQ(fast.outcome.problem->what, c.what);
        EXPECT_EQ(exact.outcome.problem->place, c.place);
        EXPECT_EQ(exact.outcome.problem->what, c.what);
        // The loans before the problem were handed over in order, as in one pass.
        EXPECT_EQ(fast.loans, exact.loans) << c.place;
    }
}

TEST(RunFileChunks, WhatIsNotWellFormedGoesToTheExactParser) {
    struct Case {
        std::size_t loan;
        std::string loan_text;
        std::string end;
    };
    const std::string valid = Document{}.loan_at(0);
    const Case cases[] = {
        {2000, "", "\n]}\n"},                   // ", ," : an element missing
        {2000, valid + " " + valid, "\n]}\n"},  // a comma missing
        {2000, R"({"MSP:PRESTAMO" "P-1", "concept": "PRES"})", "\n]}\n"},  // a colon missing
        {2000, R"({"MSP:PRESTAMO": "P-1)", "\n]}\n"},                      // a text never closed
        {2000, "{\"MSP:PRESTAMO\": \"P-\xff\", \"concept\": \"PRES\"}", "\n]}\n"},  // not UTF-8
        {2000, std::string{R"({"MSP:PRESTAMO": "P-1", "concept": "PRES"})"} + '\0', "\n]}\n"},
        {kLoans, "", ",\n]}\n"},  // a comma before the end
        {kLoans, "", "\n}}\n"},   // closed by a brace
        {kLoans, "", ",\n"},      // the input ends in the array
        {kLoans, "", "\n"},
    };
    for (const Case& c : cases) {
        Document document;
        document.broken_loan = c.loan;
        document.loan_replacement = c.loan_text;
        document.loans_end = c.end;
        const std::string text = document.text();
        const Reading fast = read(text, JsonParser::Fast);
        EXPECT_TRUE(fast.outcome.ask_exact) << c.loan_text << c.end;
        EXPECT_FALSE(fast.outcome.problem) << c.loan_text << c.end;
        // The exact parser must then find a problem, which shows that the document is broken and
        // that handing it over was not needless.
        const Reading exact = read(text, JsonParser::Exact);
        ASSERT_TRUE(exact.outcome.problem) << c.loan_text << c.end;
    }
}

using test_support::MadeUpInput;

TEST(RunFileChunks, AnElementOfMegabytesGoesToTheExactParserUnreadToItsEnd) {
    constexpr std::size_t k200MB = std::size_t{200} << 20;
    for (const std::string prefix : {R"({"loans": [{"concept": )", R"({"balances": [)",
                                     R"({"loans": [{"concept": "PRES"}, )"}) {
        MadeUpInput buffer{prefix, '[', k200MB};
        std::istream in{&buffer};
        ParsedRunFile parsed;
        KeptLoans kept;
        const DocumentOutcome outcome = parse_run_document(in, JsonParser::Fast, parsed, kept);
        EXPECT_TRUE(outcome.ask_exact) << prefix;
        // The filler opens arrays without closing them, so the parser must give up on the element
        // long before finding its end. The 4 MiB allowed are a fiftieth of the 200 MiB on offer.
        EXPECT_LE(buffer.handed_out(), std::size_t{4} << 20) << prefix;
    }
}

TEST(RunFileChunks, EmptyAndOneElementArraysAreRead) {
    for (const std::string loans : {"[]", "[ \n ]", R"([{"concept": "PRES"}])"}) {
        // Brackets with nothing or just whitespace between them must give no loans, not one blank
        // loan. The balances are empty in each of the three cases.
        const std::string text = R"({"balances": [ ], "loans": )" + loans + "}";
        const Reading fast = read(text, JsonParser::Fast);
        const Reading exact = read(text, JsonParser::Exact);
        ASSERT_FALSE(fast.outcome.ask_exact) << loans;
        ASSERT_FALSE(fast.outcome.problem) << loans;
        EXPECT_EQ(fast.loans, exact.loans);
        EXPECT_EQ(fast.rest, exact.rest);
    }
}

}  // namespace
}  // namespace talvo::standin
