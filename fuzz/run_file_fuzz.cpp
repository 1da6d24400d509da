// Fuzz target: any bytes as a run file, read from memory and, when they are
// one, settled with the real module and written out as the result document,
// the report and the trace file text, as `talvo run` does.
//
// It checks that every input gives either a result or one RunFileError whose
// message is one line naming the file; anything else (a crash, another
// exception, a sanitizer report) is a finding. A run that reads must settle
// one call per loan, with at most 3 postings each, all finite and > 0, and
// each posting in words must end with its amount.
//
// Run: scripts/fuzz run_file SECONDS (see there for longer runs).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "standin/output/posting_words.h"
#include "standin/output/report.h"
#include "standin/output/result_json.h"
#include "standin/output/trace_output.h"
#include "standin/run_file/run_file_reader.h"
#include "standin/settle/settlement.h"
#include "talvo/talvo.h"

namespace {

using namespace talvo;

constexpr std::string_view kName = "fuzz.json";

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "run file fuzz: %s %.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

// Reads the fuzz bytes in place.
class MemoryInput : public std::streambuf {
public:
    MemoryInput(const std::uint8_t* data, std::size_t size) {
        char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
        setg(begin, begin, begin + size);
    }
};

// Takes and drops what is written.
class Discard : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void check_error_message(std::string_view message) {
    const std::string prefix = std::string{kName} + ": ";
    if (message.substr(0, prefix.size()) != prefix) fail("error names no file:", message);
    if (message.size() == prefix.size()) fail("error says nothing:", message);
    if (message.find('\n') != std::string_view::npos) fail("error of more than one line:", message);
}

// Each posting in words, worded or not, ends with its amount.
void check_words(const standin::RunData& data, const standin::Loan& loan,
                 const standin::CallResult& call) {
    const std::vector<std::string> words =
        standin::call_words(data, loan.record, data.concepts.at(loan.concept_index), call).postings;
    if (words.size() != call.postings.size()) fail("not one line in words per posting");
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string figure =
            " " + standin::figure_text(records::get(call.postings[i], records::TAB_N_Valor));
        if (words[i].size() < figure.size() ||
            words[i].compare(words[i].size() - figure.size(), figure.size(), figure) != 0) {
            fail("words that end with another amount:", words[i]);
        }
    }
}

void settle_and_write(standin::RunFile run) {
    const std::size_t loans = run.loans.size();
    const std::vector<standin::Loan> positioned = run.loans;
    standin::RunFileLoanSource source{std::move(run.loans)};
    const standin::RunResult result = standin::settle(run.data, source, &TALVO);
    if (result.calls.size() != loans) fail("not one call per loan");
    for (const standin::CallResult& call : result.calls) {
        if (call.postings.size() > 3) fail("more than 3 postings in a call");
        for (const standin::EntryBuffer& entry : call.postings) {
            const double valor = records::get(entry, records::TAB_N_Valor);
            if (!std::isfinite(valor) || !(valor > 0)) fail("a posting not finite and > 0");
        }
        check_words(run.data, positioned.at(call.index), call);
    }
    Discard sink;
    std::ostream out{&sink};
    standin::write_result_json(result, out);
    standin::write_report(result, out);
    (void)standin::trace_file_text(result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryInput buffer{data, size};
    std::istream in{&buffer};
    try {
        settle_and_write(standin::read_run_file(kName, in));
    } catch (const standin::RunFileError& error) {
        check_error_message(error.what());
    }
    return 0;
}
