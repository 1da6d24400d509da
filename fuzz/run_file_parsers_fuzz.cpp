// Fuzz target: any bytes as a run file, read by both parsers of the reader.
// RapidJSON reads fast and leaves what it stops at to nlohmann's parser,
// whose reading is the reference: whatever RapidJSON reads to the end, or
// finds wrong, nlohmann must read alike, to the same loans, data and
// balances, or find the same problem at the same place.
//
// Run: scripts/fuzz run_file_parsers SECONDS.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "standin/run_file/run_file_document.h"

namespace {

using namespace talvo::standin;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "run file parsers fuzz: %s\n", what);
    std::abort();
}

class Kept final : public LoanHandler {
public:
    bool loan(Loan& loan, std::string_view concept_code) override {
        text.append(reinterpret_cast<const char*>(loan.record.data()), loan.record.size());
        text.append(concept_code);
        text.push_back('\n');
        return true;
    }
    std::string text;
};

std::string data_text(const ParsedRunFile& parsed) {
    std::string text = parsed.data.glo_ano + '\n' + parsed.data.glo_mes + '\n';
    text.append(reinterpret_cast<const char*>(parsed.data.period.data()),
                parsed.data.period.size());
    for (const auto& [name, value] : parsed.data.settings) text += name + '=' + value + '\n';
    for (const auto& [code, settings] : parsed.data.concept_settings) {
        for (const auto& [name, value] : settings) text += code + ':' + name + '=' + value + '\n';
    }
    for (const auto& concept_record : parsed.data.concepts)
        text.append(reinterpret_cast<const char*>(concept_record.data()), concept_record.size());
    for (std::size_t i = 0; i < parsed.balances.size(); ++i) {
        const Balance balance = parsed.balances.at(i);
        text += balance.loan + '/' + balance.concept_code + '/' + std::to_string(balance.balance);
    }
    return text + std::to_string(parsed.loans) + (parsed.keys_after_loans ? "after" : "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream fast_in{text};
    ParsedRunFile fast;
    Kept fast_loans;
    const DocumentOutcome fast_outcome =
        parse_run_document(fast_in, JsonParser::Fast, fast, fast_loans);
    if (fast_outcome.ask_exact) return 0;

    std::istringstream exact_in{text};
    ParsedRunFile exact;
    Kept exact_loans;
    const DocumentOutcome exact_outcome =
        parse_run_document(exact_in, JsonParser::Exact, exact, exact_loans);
    if (fast_outcome.problem.has_value() != exact_outcome.problem.has_value())
        fail("one parser found a problem, the other none");
    if (fast_outcome.problem) {
        if (fast_outcome.problem->place != exact_outcome.problem->place ||
            fast_outcome.problem->what != exact_outcome.problem->what)
            fail("the parsers found different problems");
        return 0;
    }
    if (fast_loans.text != exact_loans.text) fail("the parsers read different loans");
    if (data_text(fast) != data_text(exact)) fail("the parsers read different data");
    return 0;
}
