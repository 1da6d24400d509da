#include "standin/output/result_json.h"

#include <cstdio>
#include <string>

#include "host/dates.h"
#include "host/records.h"
#include "standin/output/json_writer.h"

namespace talvo::standin {
namespace {

using Layout = JsonWriter::Layout;

// The writer's text goes to the stream in pieces of about this size.
constexpr std::size_t kChunk = 1 << 16;

std::string_view service_name(Service service) noexcept {
    switch (service) {
        case Service::LEERVSV:
            return "LEERVSV";
        case Service::VARCPTGEN:
            return "VARCPTGEN";
        case Service::O_SLDMSP:
            return "O_SLDMSP";
    }
    return "";
}

void write_entry(JsonWriter& json, const EntryBuffer& entry) {
    json.begin_object(Layout::Inline);
    json.key("TAB_N:Concepto");
    json.string(records::get(entry, records::TAB_N_Concepto));
    json.key("TAB_N:Valor");
    json.number(records::get(entry, records::TAB_N_Valor));
    json.end_object();
}

void write_entries(JsonWriter& json, const std::vector<EntryBuffer>& entries) {
    json.begin_array();
    for (const EntryBuffer& entry : entries) write_entry(json, entry);
    json.end_array();
}

void write_date(JsonWriter& json, records::StoredDate stored) {
    const std::int32_t day_number = dates::day_number(stored);
    if (day_number == dates::kNoDate) {
        json.null();
        return;
    }
    const dates::CivilDate date = dates::civil_date(day_number);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year), date.month,
                  date.day);
    json.string(text);
}

void write_service(JsonWriter& json, const ServiceCall& call) {
    json.begin_object(Layout::Inline);
    json.key("service");
    json.string(service_name(call.service));
    json.key("args");
    json.begin_array();
    for (const ServiceArg& arg : call.args) {
        if (const auto* text = std::get_if<std::string>(&arg)) {
            json.string(*text);
        } else if (const auto* option = std::get_if<std::uint8_t>(&arg)) {
            json.integer(*option);
        } else {
            json.null();
        }
    }
    json.end_array();
    json.key("result");
    if (const auto* text = std::get_if<std::string>(&call.result)) {
        json.string(*text);
    } else {
        json.number(std::get<double>(call.result));
    }
    json.end_object();
}

void write_call(JsonWriter& json, const CallResult& call) {
    json.begin_object();
    json.key("MSP:PRESTAMO");
    json.string(call.prestamo);
    json.key("MSP:EMPLEADO");
    json.string(call.empleado);
    json.key("postings");
    write_entries(json, call.postings);
    json.key("trace");
    json.begin_array();
    for (const std::string& line : call.trace) json.string(line);
    json.end_array();
    json.key("MSP:F_Ult_Int");
    write_date(json, call.f_ult_int);
    json.key("MSP:Per_I");
    json.integer(call.per_i);
    json.key("services");
    json.begin_array();
    for (const ServiceCall& service : call.services) write_service(json, service);
    json.end_array();
    json.end_object();
}

void flush(std::string& text, std::ostream& out) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    text.clear();
}

}  // namespace

ResultJsonWriter::ResultJsonWriter(std::string& text) : json_(text) {
    json_.begin_object();
    json_.key("calls");
    json_.begin_array();
}

void ResultJsonWriter::call(const CallResult& result) {
    write_call(json_, result);
}

void ResultJsonWriter::begin_queue() {
    json_.end_array();
    json_.key("queue");
    json_.begin_array();
}

void ResultJsonWriter::entry(const EntryBuffer& entry) {
    write_entry(json_, entry);
}

void ResultJsonWriter::end(std::string& text) {
    json_.end_array();
    json_.end_object();
    text.push_back('\n');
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
