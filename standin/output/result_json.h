// The result document of a run (`talvo run --json`):
//
//   {"calls": [{"MSP:PRESTAMO", "MSP:EMPLEADO", "postings", "trace",
//               "MSP:F_Ult_Int", "MSP:Per_I", "services"}, ...],
//    "queue": [{"TAB_N:Concepto", "TAB_N:Valor"}, ...]}
//
// Calls are in loan order. A posting shows its entry's concept code as stored
// and its amount exactly; a date shows as "YYYY-MM-DD", no date (or bytes that
// are no calendar date) as null; a service call shows its name, its arguments
// in parameter order (texts as strings, option bytes as numbers, omitted ones
// as null) and its answer.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "standin/output/json_writer.h"
#include "standin/settle/settlement.h"

namespace talvo::standin {

// Writes the document to `out` as it goes; the caller checks the stream.
void write_result_json(const RunResult& result, std::ostream& out);

// The same a piece at a time, appended to `text` (which the caller empties
// as it likes): the calls in order, then the queue, then the end.
class ResultJsonWriter {
public:
    explicit ResultJsonWriter(std::string& text);
    void call(const CallResult& result);
    // The same, and the call's postings appended to `queue` as the entries
    // of the queue that follow the first one's separator (begin_queued()).
    void call(const CallResult& result, std::string& queue);
    void begin_queue();
    void entry(const EntryBuffer& entry);
    // After begin_queue(), when call() appended entries to a queue: the
    // separator before the first, which that queue's text then follows.
    bool queued() const noexcept { return queued_; }
    void begin_queued();
    void end(std::string& text);

private:
    // A service call as the document shows it, kept to be shown again: most
    // calls of a run ask the same settings and get the same answers.
    struct Shown {
        ServiceCall call;
        std::string text;
        bool used = false;  // since it was last spared
    };
    void service(const ServiceCall& call, std::string& out);
    void lay_out(const CallResult& result, std::string* queue);

    JsonWriter json_;
    std::string& out_;
    std::vector<Shown> shown_;
    std::string scratch_;
    // The line breaks and indents of a call's lines, made once: before its
    // members, before the members of its arrays, before the end of those,
    // and before its own end.
    std::string member_;
    std::string item_;
    std::string array_end_;
    std::string call_end_;
    std::string queue_item_;  // before each entry of the queue but the first
    bool queued_ = false;
};

// Writes one service call as the document shows it, on one line.
void write_service(JsonWriter& json, const ServiceCall& call);

}  // namespace talvo::standin
