// The results of a run kept in temporary files while it is settled, then
// written as the report or the result document: a run of any size in flat
// memory, and nothing shown before the run is known to be usable.
//
// The report needs every call before its first line (its columns are as
// wide as their widest cell): each call is laid out as it comes, in the widths
// so far, and kept so; the lines laid out before a column last grew are laid
// out again in the last widths when the report is written, the rest copied.
// The result document is made as the calls come (and may go out as they
// come, once the run is known to be usable), and its queue, which follows
// every call, is kept as its text, laid out with the calls' postings.
#pragma once

#include <cstdio>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "standin/output/report.h"
#include "standin/output/result_json.h"
#include "standin/run_data.h"

namespace talvo::standin {

struct SpoolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ResultSpool {
public:
    enum class Output : std::uint8_t { Report, Json };

    // `keep_trace`: also keep the text of the trace file (in memory).
    // `direct` (the result document only): the calls go there as they come,
    // and write() adds the queue.
    ResultSpool(Output output, bool keep_trace, std::ostream* direct = nullptr);
    ~ResultSpool();
    ResultSpool(const ResultSpool&) = delete;
    ResultSpool& operator=(const ResultSpool&) = delete;

    // The next call in loan order. Throws SpoolError when a file cannot be written.
    void add(const CallResult& call);

    // Every trace line as the trace file takes them (trace_output.h).
    const std::string& trace_text() const noexcept { return trace_; }

    // Writes the report (after `context`, when given) or the result
    // document; the caller checks `out`.
    void write(std::ostream& out, const ReportContext* context = nullptr);

    // How many calls were added.
    std::size_t calls() const noexcept { return calls_added_; }
    // Whether any call had trace lines (kept only with `keep_trace`).
    bool traced() const noexcept { return !trace_.empty(); }

private:
    struct File;
    void put(File& file, const void* bytes, std::size_t size);
    bool get(File& file, void* bytes, std::size_t size);
    void write_report(std::ostream& out, const ReportContext* context);
    void write_json(std::ostream& out);

    void pass_text();
    void add_to_report(const CallResult& call);

    // The report's lines laid out in the same widths, one after the other in calls_.
    struct Segment {
        std::uint64_t bytes = 0;
        std::vector<std::size_t> widths;
        std::uint64_t spans = 0;  // its runs of trace lines, in spans_
    };
    // The next number of the spans file.
    std::uint64_t next_span_number();
    // The lines of a segment laid out in the last widths, copied; or laid
    // out in others, laid out again. False when `out` failed.
    bool copy_segment(const Segment& segment, std::ostream& out);
    bool relay_segment(const Segment& segment, std::ostream& out);

    const Output output_;
    const bool keep_trace_;
    std::ostream* const direct_;
    std::unique_ptr<File> calls_;  // packed calls, or the document's text so far
    std::unique_ptr<File> queue_;  // the text of the result document's queue entries
    std::unique_ptr<ReportWriter> report_;
    std::vector<Segment> segments_;
    // Where the trace lines are among the rows (to lay the rows out again):
    // for each run of them, the rows before it and the lines in it.
    std::unique_ptr<File> spans_;
    std::uint64_t rows_since_span_ = 0;
    std::string text_;  // the document's text not yet in calls_
    std::unique_ptr<ResultJsonWriter> json_;
    std::string trace_;
    std::size_t calls_added_ = 0;
};

}  // namespace talvo::standin
