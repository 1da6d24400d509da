/*
 * Keeps a run's output in anonymous temporary files as calls are added, then writes it out in one
 * pass at the end. Each call goes through add(): for the report its laid-out lines go to one file
 * and the places of its trace lines to another; for the JSON document its text and its queue
 * entries go to two files. write() comes after the last add(), since it rewinds the files for
 * reading. A failing temporary file throws SpoolError, while a failing output stream makes the
 * writing stop early and leaves the stream's state for the caller to check.
 */
#include "standin/output/result_spool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include "standin/output/utf8_text.h"

namespace talvo::standin {
namespace {

// What is written or read at a time: larger pieces would cost memory and
// save little.
constexpr std::size_t kChunk = 1 << 16;

constexpr const char* kCutShort = "the temporary file of the results was cut short";

std::string reason(int error) {
    return error != 0 ? std::generic_category().message(error) : "unknown error";
}

}  // namespace

// An anonymous temporary file, gone when closed, written and read through
// blocks of its own: the results come a few bytes at a time.
struct ResultSpool::File {
    // When this throws, the destructor does not run, so fclose() is never given a null handle.
    File() : handle(std::tmpfile()) {
        if (handle == nullptr)
            throw SpoolError{"cannot make a temporary file for the results: " + reason(errno)};
        pending.reserve(2 * kChunk);
    }
    ~File() { std::fclose(handle); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    void put(const void* bytes, std::size_t size) {
        pending.append(static_cast<const char*>(bytes), size);
        written();
    }

    // After bytes were appended to `pending` directly.
    void written() {
        // Below kChunk the bytes stay in memory, so a small result reaches the file only through
        // rewind().
        if (pending.size() >= kChunk) write_pending();
    }

    void write_pending() {
        if (!pending.empty() &&
            std::fwrite(pending.data(), 1, pending.size(), handle) != pending.size())
            throw SpoolError{"cannot write the results to a temporary file: " + reason(errno)};
        pending.clear();
    }

    // To read from the start what was written.
    void rewind() {
        write_pending();
        // C requires a flush or a seek between writing and reading the same stream. The flush also
        // brings out write errors that buffering had put off, before anything is read back.
        if (std::fflush(handle) != 0 || std::fseek(handle, 0, SEEK_SET) != 0)
            throw SpoolError{"cannot write the results to a temporary file: " + reason(errno)};
        // The read block is made only here, so while calls are still being added a file costs no
        // more than its pending text.
        block.resize(kChunk);
        next = end = 0;
    }

    // False at the end of the file.
    bool get(void* bytes, std::size_t size) {
        // A piece may straddle blocks, so it is put together part by part. False can also mean
        // that the file ended midway, with some of the bytes already stored.
        auto* to = static_cast<char*>(bytes);
        while (size > 0) {
            if (next == end && !fill()) return false;
            const std::size_t part = std::min(size, end - next);
            std::memcpy(to, block.data() + next, part);
            to += part;
            next += part;
            size -= part;
        }
        return true;
    }

    // Whether the next block was read; false at the end of the file.
    bool fill() {
        end = std::fread(block.data(), 1, block.size(), handle);
        next = 0;
        if (end == 0 && std::ferror(handle))
            throw SpoolError{"cannot read the results back from a temporary file: " +
                             reason(errno)};
        return end > 0;
    }

    // The next line without its end, in `line`; false at the end of the file.
    bool get_line(std::string& line) {
        line.clear();
        for (;;) {
            // Text after the last line break still counts as a line; only an end with nothing
            // gathered gives false.
            if (next == end && !fill()) return !line.empty();
            const char* from = block.data() + next;
            const auto* found = static_cast<const char*>(std::memchr(from, '\n', end - next));
            if (found != nullptr) {
                const auto size = static_cast<std::size_t>(found - from);
                line.append(from, size);
                next += size + 1;
                return true;
            }
            line.append(from, end - next);
            next = end;
        }
    }

    // The next `size` bytes to `out` (or all up to the end of the file);
    // false when the file ends before them or `out` fails.
    bool copy(std::uint64_t size, std::ostream& out) {
        while (size > 0) {
            if (next == end && !fill()) return false;
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, end - next));
            out.write(block.data() + next, static_cast<std::streamsize>(piece));
            if (!out) return false;
            next += piece;
            size -= piece;
        }
        return true;
    }

    std::FILE* handle;
    std::string pending;      // written, not yet in the file
    std::vector<char> block;  // read from the file
    // The bytes of `block` from `next` up to `end` are read but not yet handed out; when the two
    // are equal, the next read must fill() first.
    std::size_t next = 0;
    std::size_t end = 0;
};

ResultSpool::ResultSpool(Output output, bool keep_trace, std::ostream* direct)
    : output_(output),
      keep_trace_(keep_trace),
      direct_(output == Output::Json ? direct : nullptr),
      calls_(std::make_unique<File>()) {
    if (output_ == Output::Report) {
        report_ = std::make_unique<ReportWriter>();
    } else {
        queue_ = std::make_unique<File>();
        // The JSON writer keeps a reference to text_ and appends to it from its constructor on, so
        // text_ may be emptied but must outlive the writer.
        json_ = std::make_unique<ResultJsonWriter>(text_);
    }
}

// Defined here because File is an incomplete type in the header, and unique_ptr needs the whole
// type to delete it.
ResultSpool::~ResultSpool() = default;

void ResultSpool::put(File& file, const void* bytes, std::size_t size) {
    file.put(bytes, size);
}

bool ResultSpool::get(File& file, void* bytes, std::size_t size) {
    return file.get(bytes, size);
}

void ResultSpool::add(const CallResult& call) {
    ++calls_added_;
    if (keep_trace_) {
        for (const std::string& line : call.trace) {
            append_line_text(trace_, line);
            trace_.push_back('\n');
        }
    }
    if (output_ == Output::Json) {
        // The postings are appended straight to the queue file's pending text, bypassing put(), so
        // written() must follow to keep that text from growing without limit.
        json_->call(call, queue_->pending);
        queue_->written();
        if (text_.size() >= kChunk) pass_text();
        return;
    }
    add_to_report(call);
}

namespace {

// Seven bits to a byte, lowest first, the high bit set on each byte but the last. 300 becomes AC
// 02: 300 & 7F is 2C, marked as AC, and 300 >> 7 is 2. next_span_number() reads this back.
void put_number(std::string& bytes, std::uint64_t number) {
    while (number >= 0x80) {
        bytes.push_back(static_cast<char>((number & 0x7F) | 0x80));
        number >>= 7;
    }
    bytes.push_back(static_cast<char>(number));
}

}  // namespace

void ResultSpool::add_to_report(const CallResult& call) {
    // Measuring comes before laying out, so the call that widens a column is itself laid out in
    // the new widths and opens the new segment.
    const bool grew = report_->measure(call);
    for (const EntryBuffer& entry : call.postings) report_->count(entry);
    if (segments_.empty() || grew) {
        segments_.push_back({0, report_->widths(), 0});
        // Row counts start afresh with each segment, because relay_segment() reads each one on its
        // own. Rows after a segment's last trace lines need no record.
        rows_since_span_ = 0;
    }
    Segment& segment = segments_.back();
    File& file = *calls_;
    const std::size_t before = file.pending.size();
    report_->lay_out(call, file.pending);
    segment.bytes += file.pending.size() - before;
    file.written();
    rows_since_span_ += report_->rows_measured();
    if (!call.trace.empty()) {
        if (!spans_) spans_ = std::make_unique<File>();
        // A call of one row without trace, then one of two rows with four trace lines, gives the
        // pair 3, 4.
        put_number(spans_->pending, rows_since_span_);
        put_number(spans_->pending, call.trace.size());
        spans_->written();
        ++segment.spans;
        rows_since_span_ = 0;
    }
}

// The document's text so far to its place: the calls file, or `direct_`.
void ResultSpool::pass_text() {
    if (direct_ != nullptr) {
        direct_->write(text_.data(), static_cast<std::streamsize>(text_.size()));
        if (!*direct_) throw SpoolError{"cannot write standard output"};
    } else {
        put(*calls_, text_.data(), text_.size());
    }
    text_.clear();
}

void ResultSpool::write(std::ostream& out, const ReportContext* context) {
    if (output_ == Output::Json) {
        write_json(out);
    } else {
        write_report(out, context);
    }
}

std::uint64_t ResultSpool::next_span_number() {
    std::uint64_t number = 0;
    unsigned char byte = 0x80;
    for (unsigned shift = 0; (byte & 0x80) != 0 && shift < 64; shift += 7) {
        if (!get(*spans_, &byte, 1)) throw SpoolError{kCutShort};
        number |= std::uint64_t{byte & 0x7Fu} << shift;
    }
    return number;
}

bool ResultSpool::copy_segment(const Segment& segment, std::ostream& out) {
    // Its runs of trace lines are passed over: the copy holds them.
    for (std::uint64_t i = 0; i < 2 * segment.spans; ++i) next_span_number();
    if (calls_->copy(segment.bytes, out)) return true;
    if (!out) return false;
    throw SpoolError{kCutShort};
}

bool ResultSpool::relay_segment(const Segment& segment, std::ostream& out) {
    std::uint64_t spans = segment.spans;
    std::uint64_t rows = 0;    // before the next trace lines
    std::uint64_t traces = 0;  // in them
    const auto next_span = [&] {
        if (spans == 0) return;
        rows = next_span_number();
        traces = next_span_number();
        --spans;
    };
    next_span();
    std::string line;
    std::string text;
    for (std::uint64_t left = segment.bytes; left > 0;) {
        // The line and its line break must fit in what is left of the segment: with 10 bytes left,
        // a line of 9 is the longest allowed.
        if (!calls_->get_line(line) || line.size() >= left) throw SpoolError{kCutShort};
        left -= line.size() + 1;
        // With the pair 3, 4, three lines are laid out again and the next four copied, then the
        // next pair is loaded. After the last pair both counts stay 0, so the remaining lines are
        // treated as rows.
        if (rows == 0 && traces > 0) {
            // A trace line: as it is.
            text += line;
            text.push_back('\n');
            if (--traces == 0) next_span();
        } else {
            report_->relay(text, line, segment.widths);
            if (rows > 0) --rows;
        }
        if (text.size() >= kChunk) {
            out << text;
            text.clear();
            if (!out) return false;
        }
    }
    out << text;
    return static_cast<bool>(out);
}

void ResultSpool::write_report(std::ostream& out, const ReportContext* context) {
    report_->write_header(context, out);
    if (!out) return;
    calls_->rewind();
    if (spans_) spans_->rewind();
    const std::vector<std::size_t>& widths = report_->widths();
    for (const Segment& segment : segments_) {
        const bool written =
            segment.widths == widths ? copy_segment(segment, out) : relay_segment(segment, out);
        if (!written) return;
    }
    report_->write_summary(out);
}

void ResultSpool::write_json(std::ostream& out) {
    File& file = *calls_;
    // The earlier text has already gone to `direct_`, so `out` must continue that same stream. The
    // calls file then stays empty and the loop below ends at once.
    if (direct_ != nullptr) {
        out.write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
    }
    put(file, text_.data(), text_.size());
    text_.clear();
    file.rewind();
    std::vector<char> block(kChunk);
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), file.handle);
        if (got == 0) break;
        out.write(block.data(), static_cast<std::streamsize>(got));
        if (!out) return;
    }
    if (std::ferror(file.handle))
        throw SpoolError{"cannot read the results back from a temporary file: " + reason(errno)};
    // The queue's entries were laid out with the calls' postings.
    json_->begin_queue();
    // The kept entries lack the separator before the first one; an empty queue gets none.
    if (json_->queued()) json_->begin_queued();
    out.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
    queue_->rewind();
    // The size is a limit never reached, so copy() returns false at the file's end as a matter of
    // course; only a failed `out` stops here.
    if (!queue_->copy(std::numeric_limits<std::uint64_t>::max(), out) && !out) return;
    json_->end(text_);
    out.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
}

}  // namespace talvo::standin
