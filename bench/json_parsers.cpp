// Compares the JSON parsers Debian packages on one run file, each handing
// every token to a handler that only counts it:
//
//   talvo_json_parsers RUN.json
//
// Prints one line per parser: seconds, MB/s and what it holds in memory.
// `reader` runs the whole run-file reader instead (every check, the loans
// resolved and queued), with a settlement that only takes the loans: the
// reading thread's cost alone.
// The run-file reader needs a parser that streams (a document of any size in
// a fixed buffer) and reports the byte where it stopped.
#include <fcntl.h>
#include <unistd.h>
#include <yajl/yajl_parse.h>

#include <rapidjson/filereadstream.h>
#include <rapidjson/reader.h>
#include <simdjson.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "standin/run_file/run_file_input.h"
#include "standin/run_file/run_file_stream.h"

namespace {

// A count of 0 doubles as the failure value: the functions below return it when a file cannot be
// opened or parsed, and main turns it into an error.
struct Counts {
    std::size_t tokens = 0;
};

// nlohmann's SAX, fed as the reader feeds it: through RunFileInput.
struct NlohmannCounter : nlohmann::json_sax<nlohmann::json> {
    Counts counts;
    // The comma operator counts first and then yields true, which tells the parser to go on; false
    // from a handler would stop the parse.
    bool null() override { return ++counts.tokens, true; }
    bool boolean(bool) override { return ++counts.tokens, true; }
    bool number_integer(number_integer_t) override { return ++counts.tokens, true; }
    bool number_unsigned(number_unsigned_t) override { return ++counts.tokens, true; }
    bool number_float(number_float_t, const string_t&) override { return ++counts.tokens, true; }
    bool string(string_t&) override { return ++counts.tokens, true; }
    bool binary(binary_t&) override { return ++counts.tokens, true; }
    bool start_object(std::size_t) override { return ++counts.tokens, true; }
    bool key(string_t&) override { return ++counts.tokens, true; }
    bool end_object() override { return ++counts.tokens, true; }
    bool start_array(std::size_t) override { return ++counts.tokens, true; }
    bool end_array() override { return ++counts.tokens, true; }
    // Returning false ends the parse without an exception, and sax_parse then returns false
    // itself.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
};

std::size_t run_nlohmann(const char* path) {
    std::ifstream file{path, std::ios::binary};
    talvo::standin::RunFileInput input{file};
    NlohmannCounter counter;
    if (!nlohmann::json::sax_parse(input.begin(), talvo::standin::RunFileInput::end(), &counter))
        return 0;
    return counter.counts.tokens;
}

// RapidJSON's SAX reader over a stream read a block at a time.
struct RapidCounter : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RapidCounter> {
    Counts counts;
    // The base class sends events with no handler of their own here, such as null and booleans.
    // Numbers reach RawNumber as text because both runs set kParseNumbersAsStringsFlag, so no time
    // goes into converting them.
    bool Default() { return ++counts.tokens, true; }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return ++counts.tokens, true; }
    bool String(const char*, rapidjson::SizeType, bool) { return ++counts.tokens, true; }
    bool Key(const char*, rapidjson::SizeType, bool) { return ++counts.tokens, true; }
    bool StartObject() { return ++counts.tokens, true; }
    bool EndObject(rapidjson::SizeType) { return ++counts.tokens, true; }
    bool StartArray() { return ++counts.tokens, true; }
    bool EndArray(rapidjson::SizeType) { return ++counts.tokens, true; }
};

// With or without RapidJSON's own check of the encoding (the run-file reader
// checks each text itself).
template <unsigned kFlags>
std::size_t run_rapidjson(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return 0;
    // The stream refills this 64 KiB block in place and does not own it, so the buffer must
    // outlive the parse.
    std::vector<char> buffer(1 << 16);
    rapidjson::FileReadStream stream{file, buffer.data(), buffer.size()};
    rapidjson::Reader reader;
    RapidCounter counter;
    const bool ok = !reader.Parse<kFlags>(stream, counter).IsError();
    std::fclose(file);
    return ok ? counter.counts.tokens : 0;
}

// yajl cancels the parse when a callback returns 0, so the count callbacks return 1.
int yajl_count(void* context) {
    ++static_cast<Counts*>(context)->tokens;
    return 1;
}
int yajl_count_bool(void* context, int) {
    return yajl_count(context);
}
int yajl_count_text(void* context, const unsigned char*, std::size_t) {
    return yajl_count(context);
}
int yajl_count_number(void* context, const char*, std::size_t) {
    return yajl_count(context);
}

std::size_t run_yajl(const char* path) {
    // The slots go by position: null, boolean, integer, double, number, string, start map, map
    // key, end map, start array, end array. With the number slot filled, yajl passes it the text
    // of every number and ignores the integer and double slots, which can stay null.
    static const yajl_callbacks callbacks = {
        yajl_count, yajl_count_bool, nullptr,    nullptr,    yajl_count_number, yajl_count_text,
        yajl_count, yajl_count_text, yajl_count, yajl_count, yajl_count};
    Counts counts;
    yajl_handle parser = yajl_alloc(&callbacks, nullptr, &counts);
    const int fd = ::open(path, O_RDONLY);
    std::vector<unsigned char> buffer(1 << 16);
    // A failed open skips both the loop and the final check, yet still reaches yajl_free.
    bool ok = fd >= 0;
    while (ok) {
        // A block may end in the middle of a token; yajl keeps the unfinished part in the handle
        // until the next block arrives.
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0) break;
        ok = yajl_parse(parser, buffer.data(), static_cast<std::size_t>(got)) == yajl_status_ok;
    }
    // Only this call tells yajl that the input has ended. It catches a document cut short and
    // completes a last token, such as a bare number, that more bytes could have extended.
    ok = ok && yajl_complete_parse(parser) == yajl_status_ok;
    yajl_free(parser);
    if (fd >= 0) ::close(fd);
    return ok ? counts.tokens : 0;
}

// simdjson holds the whole document (padded) and indexes it first: no stream.
std::size_t count_values(simdjson::ondemand::value value);

// Counts a value once and a key once, with nothing for a closing bracket, so the totals differ
// from the SAX counters. For {"a":[1]} this gives 4 (object, key, array, number), while the others
// give 6 with the two ends.
std::size_t count_values(simdjson::ondemand::value value) {
    std::size_t tokens = 1;
    switch (value.type()) {
        case simdjson::ondemand::json_type::object:
            for (auto field : value.get_object()) {
                ++tokens;
                (void)field.unescaped_key();
                tokens += count_values(field.value());
            }
            break;
        case simdjson::ondemand::json_type::array:
            for (auto element : value.get_array()) tokens += count_values(element.value());
            break;
        // simdjson's on-demand values are decoded only when asked for. Strings and keys are
        // therefore unescaped even though the result is dropped; otherwise the time would leave
        // that work out.
        case simdjson::ondemand::json_type::string:
            (void)value.get_string();
            break;
        default:
            (void)value.raw_json_token();
            break;
    }
    return tokens;
}

std::size_t run_simdjson(const char* path) {
    // The document and its values point into the text and the parser's buffers, so both must stay
    // alive until count_values returns. The load also adds the padding that iterate needs past the
    // end.
    simdjson::padded_string text;
    if (simdjson::padded_string::load(path).get(text)) return 0;
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document document;
    if (parser.iterate(text).get(document)) return 0;
    simdjson::ondemand::value root;
    if (document.get_value().get(root)) return 0;
    return count_values(root);
}

// The streaming reader of `talvo run`, its loans taken and dropped.
std::size_t run_reader(const char* path) {
    // Counts loans rather than tokens, so the last figure main prints for `reader` cannot be set
    // beside the other parsers' counts.
    std::size_t loans = 0;
    try {
        talvo::standin::read_and_settle(
            path, [&](const talvo::standin::RunData&, talvo::standin::LoanSource& source,
                      const talvo::standin::BalanceTable&, bool again) {
                // The callback can run again for the same file; starting from 0 keeps the loans of
                // the earlier run from being counted twice.
                if (again) loans = 0;
                talvo::standin::Loan loan;
                while (source.next(loan)) ++loans;
            });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 0;
    }
    return loans;
}

// VmHWM is the highest resident size since the process began, in kB, and does not fall when memory
// is freed. It can therefore be read after the parse, but a second parser in the same process
// would inherit the first one's peak. Returns 0 if the line is not found.
long peak_kib() {
    std::ifstream status{"/proc/self/status"};
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: talvo_json_parsers "
                     "nlohmann|rapidjson|rapidjson-unchecked|yajl|simdjson|reader RUN.json\n");
        return 2;
    }
    const std::string name = argv[1];
    // Stays empty when no name matches, which the test below turns into exit status 2.
    std::function<std::size_t(const char*)> parse;
    if (name == "nlohmann") parse = run_nlohmann;
    if (name == "rapidjson")
        parse = run_rapidjson<rapidjson::kParseValidateEncodingFlag |
                              rapidjson::kParseNumbersAsStringsFlag>;
    if (name == "rapidjson-unchecked") parse = run_rapidjson<rapidjson::kParseNumbersAsStringsFlag>;
    if (name == "yajl") parse = run_yajl;
    if (name == "simdjson") parse = run_simdjson;
    if (name == "reader") parse = run_reader;
    if (!parse) return 2;
    // Opening at the end makes tellg give the file size, before the clock starts. Megabytes are
    // decimal: 250,000,000 bytes count as 250.
    std::ifstream sized{argv[2], std::ios::binary | std::ios::ate};
    const double megabytes = static_cast<double>(sized.tellg()) / 1e6;
    // The time covers opening and reading the file as well as parsing it, so a file already in the
    // page cache gives a different figure from a cold one.
    const auto start = std::chrono::steady_clock::now();
    const std::size_t tokens = parse(argv[2]);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (tokens == 0) {
        std::fprintf(stderr, "%s: could not parse %s\n", name.c_str(), argv[2]);
        return 1;
    }
    std::printf("%-10s %6.2f s  %6.0f MB/s  peak %5ld MiB  %zu tokens\n", name.c_str(), seconds,
                megabytes / seconds, peak_kib() / 1024, tokens);
    return 0;
}
