#include "standin/output/result_json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/records.h"
#include "standin/output/json_writer.h"
#include "standin/run_file/run_file_values.h"

namespace talvo::standin {
namespace {

using Layout = JsonWriter::Layout;

// The writer's text goes to the stream in pieces of about this size.
constexpr std::size_t kChunk = 1 << 16;

// An entry as an inline object.
void append_entry(std::string& text, const EntryBuffer& entry) {
    text.append(R"({"TAB_N:Concepto": )");
    append_json_string(text, records::get(entry, records::TAB_N_Concepto));
    text.append(R"(, "TAB_N:Valor": )");
    append_json_number(text, records::get(entry, records::TAB_N_Valor));
    text.push_back('}');
}

// The same written in one piece, made in `text`.
void write_entry(JsonWriter& json, const EntryBuffer& entry, std::string& text) {
    text.clear();
    append_entry(text, entry);
    json.raw(text);
}

// A service call as an inline object, made in `text` in one piece.
void append_service(std::string& text, const ServiceCall& call) {
    text.append(R"({"service": )");
    append_json_string(text, service_name(call.service));
    text.append(R"(, "args": [)");
    for (std::size_t i = 0; i < call.args.size(); ++i) {
        if (i > 0) text.append(", ");
        const ServiceArg& arg = call.args[i];
        if (const auto* argument = std::get_if<std::string>(&arg)) {
            append_json_string(text, *argument);
        } else if (const auto* option = std::get_if<std::uint8_t>(&arg)) {
            char digits[4];
            text.append(digits, std::to_chars(digits, digits + sizeof digits, *option).ptr);
        } else {
            text.append("null");
        }
    }
    text.append(R"(], "result": )");
    if (const auto* answer = std::get_if<std::string>(&call.result)) {
        append_json_string(text, *answer);
    } else {
        append_json_number(text, std::get<double>(call.result));
    }
    text.push_back('}');
}

// Whether two service calls show alike: the same texts, option bytes and
// reals, bit for bit (0 and -0 show apart).
bool shows_alike(const ServiceCall& a, const ServiceCall& b) {
    if (a.service != b.service || a.args != b.args || a.result.index() != b.result.index())
        return false;
    if (const auto* text = std::get_if<std::string>(&a.result))
        return *text == std::get<std::string>(b.result);
    return std::bit_cast<std::uint64_t>(std::get<double>(a.result)) ==
           std::bit_cast<std::uint64_t>(std::get<double>(b.result));
}

// Where a service call is kept among the calls shown: by its service and
// the length and a few bytes of each argument, at its ends and middle.
std::size_t place_of(const ServiceCall& call, std::size_t places) {
    std::uint64_t hash = static_cast<std::uint64_t>(call.service);
    const auto mix = [&hash](std::uint64_t value) {
        hash = (hash ^ value) * 0x9E3779B97F4A7C15u;
        hash ^= hash >> 32;
    };
    for (const ServiceArg& arg : call.args) {
        if (const auto* text = std::get_if<std::string>(&arg)) {
            // Loan numbers and setting names differ near their ends.
            const std::size_t size = text->size();
            std::uint64_t value = size;
            if (size > 0) {
                const auto byte = [text](std::size_t i) {
                    return static_cast<std::uint64_t>(static_cast<unsigned char>((*text)[i]));
                };
                const std::size_t second = size > 1 ? 1 : 0;
                value |= byte(0) << 16 | byte(second) << 24 | byte(size / 2) << 32 |
                         byte(size - 1 - second) << 40 | byte(size - 1) << 48;
            }
            mix(value);
        } else if (const auto* option = std::get_if<std::uint8_t>(&arg)) {
            mix(0x100u | *option);
        } else {
            mix(0x200u);
        }
    }
    return static_cast<std::size_t>(hash % places);
}

void flush(std::string& text, std::ostream& out) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    text.clear();
}

}  // namespace

ResultJsonWriter::ResultJsonWriter(std::string& text) : json_(text), out_(text) {
    json_.begin_object();
    json_.key("calls");
    json_.begin_array();
    // A call is a block object in the block array of calls.
    const std::size_t depth = json_.depth();
    const auto line = [](std::size_t level) { return "\n" + std::string(2 * level, ' '); };
    member_ = line(depth + 1);
    item_ = line(depth + 2);
    array_end_ = line(depth + 1) + "]";
    call_end_ = line(depth) + "}";
    // The queue is a block array at the depth of the calls.
    queue_item_ = "," + line(depth);
}

namespace {

// A block array's members, each appended by `append(out, member)`, as the
// writer lays them out: "[]" when there are none.
template <typename Members, typename Append>
void append_block_array(std::string& out, const Members& members, std::string_view item,
                        std::string_view end, Append append) {
    if (members.empty()) {
        out.append("[]");
        return;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& member : members) {
        if (!first) out.push_back(',');
        first = false;
        out.append(item);
        append(out, member);
    }
    out.append(end);
}

}  // namespace

// The call is laid out here, as the writer would lay it out at the depth it
// is at: the writer puts the separator before it, and its text follows.
void ResultJsonWriter::lay_out(const CallResult& result, std::string* queue) {
    json_.raw({});
    std::string& out = out_;
    const auto key = [&](std::string_view name, bool first = false) {
        if (!first) out.push_back(',');
        out.append(member_);
        out.push_back('"');
        out.append(name);
        out.append("\": ");
    };
    out.push_back('{');
    key("MSP:PRESTAMO", true);
    append_json_string(out, result.loan);
    key("MSP:EMPLEADO");
    append_json_string(out, result.employee);
    key("postings");
    // Each posting is again an entry of the queue, laid out alike.
    append_block_array(out, result.postings, item_, array_end_,
                       [&](std::string& to, const EntryBuffer& entry) {
                           const std::size_t start = to.size();
                           append_entry(to, entry);
                           if (queue == nullptr) return;
                           if (queued_) queue->append(queue_item_);
                           queued_ = true;
                           queue->append(to, start);
                       });
    key("trace");
    append_block_array(
        out, result.trace, item_, array_end_,
        [](std::string& to, const std::string& line) { append_json_string(to, line); });
    key("MSP:F_Ult_Int");
    if (const auto text = iso_date(result.f_ult_int)) {
        append_json_string(out, *text);
    } else {
        out.append("null");
    }
    key("MSP:Per_I");
    char digits[16];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, result.per_i).ptr);
    key("services");
    append_block_array(out, result.services, item_, array_end_,
                       [this](std::string& to, const ServiceCall& one) { service(one, to); });
    out.append(call_end_);
}

void ResultJsonWriter::call(const CallResult& result) {
    lay_out(result, nullptr);
}

void ResultJsonWriter::call(const CallResult& result, std::string& queue) {
    lay_out(result, &queue);
}

void ResultJsonWriter::begin_queued() {
    json_.raw({});
}

void ResultJsonWriter::service(const ServiceCall& call, std::string& out) {
    constexpr std::size_t kPlaces = 256;
    if (shown_.empty()) shown_.resize(kPlaces);
    Shown& place = shown_[place_of(call, kPlaces)];
    if (!place.text.empty() && shows_alike(place.call, call)) {
        place.used = true;
        out.append(place.text);
        return;
    }
    const std::size_t start = out.size();
    append_service(out, call);
    // A call shown again since it was kept stays; one that was not gives
    // its place to this one, so that calls never asked twice (a loan's own)
    // do not drive out those asked for every loan.
    if (place.used) {
        place.used = false;
    } else {
        place.call = call;
        place.text.assign(out, start);
    }
}

void ResultJsonWriter::begin_queue() {
    json_.end_array();
    json_.key("queue");
    json_.begin_array();
}

void ResultJsonWriter::entry(const EntryBuffer& entry) {
    write_entry(json_, entry, scratch_);
}

void ResultJsonWriter::end(std::string& text) {
    json_.end_array();
    json_.end_object();
    text.push_back('\n');
}

void write_service(JsonWriter& json, const ServiceCall& call) {
    std::string text;
    append_service(text, call);
    json.raw(text);
}

void write_result_json(const RunResult& result, std::ostream& out) {
    std::string text;
    text.reserve(2 * kChunk);
    ResultJsonWriter json{text};
    for (const CallResult& call : result.calls) {
        json.call(call);
        if (text.size() >= kChunk) flush(text, out);
    }
    json.begin_queue();
    for (const EntryBuffer& entry : result.queue) {
        json.entry(entry);
        if (text.size() >= kChunk) flush(text, out);
    }
    json.end(text);
    flush(text, out);
}

}  // namespace talvo::standin
