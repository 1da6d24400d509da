#include "standin/output/result_spool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <system_error>
#include <vector>

#include "standin/output/utf8_text.h"

namespace talvo::standin {
namespace {

constexpr std::size_t kChunk = 1 << 16;

std::string reason(int error) {
    return error != 0 ? std::generic_category().message(error) : "unknown error";
}

}  // namespace

// An anonymous temporary file, gone when closed.
// An anonymous temporary file, gone when closed, written and read through
// blocks of its own: the results come a few bytes at a time.
struct ResultSpool::File {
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
        if (std::fflush(handle) != 0 || std::fseek(handle, 0, SEEK_SET) != 0)
            throw SpoolError{"cannot write the results to a temporary file: " + reason(errno)};
        block.resize(kChunk);
        next = end = 0;
    }

    // False at the end of the file.
    bool get(void* bytes, std::size_t size) {
        auto* to = static_cast<char*>(bytes);
        while (size > 0) {
            if (next == end) {
                end = std::fread(block.data(), 1, block.size(), handle);
                next = 0;
                if (end == 0) {
                    if (std::ferror(handle))
                        throw SpoolError{"cannot read the results back from a temporary file: " +
                                         reason(errno)};
                    return false;
                }
            }
            const std::size_t part = std::min(size, end - next);
            std::memcpy(to, block.data() + next, part);
            to += part;
            next += part;
            size -= part;
        }
        return true;
    }

    std::FILE* handle;
    std::string pending;      // written, not yet in the file
    std::vector<char> block;  // read from the file
    std::size_t next = 0;
    std::size_t end = 0;
};

ResultSpool::ResultSpool(Output output, bool keep_trace, std::ostream* direct)
    : output_(output), keep_trace_(keep_trace), direct_(output == Output::Json ? direct : nullptr) {
    reset();
}

ResultSpool::~ResultSpool() = default;

void ResultSpool::reset() {
    calls_ = std::make_unique<File>();
    trace_.clear();
    calls_added_ = 0;
    if (output_ == Output::Report) {
        report_ = std::make_unique<ReportWriter>();
        return;
    }
    queue_ = std::make_unique<File>();
    text_.clear();
    json_ = std::make_unique<ResultJsonWriter>(text_);
}

void ResultSpool::put(File& file, const void* bytes, std::size_t size) {
    file.put(bytes, size);
}

void ResultSpool::put_text(File& file, std::string_view text) {
    const std::uint64_t size = text.size();
    put(file, &size, sizeof size);
    put(file, text.data(), text.size());
}

bool ResultSpool::get(File& file, void* bytes, std::size_t size) {
    return file.get(bytes, size);
}

bool ResultSpool::get_text(File& file, std::string& text) {
    std::uint64_t size = 0;
    if (!get(file, &size, sizeof size)) return false;
    text.resize(static_cast<std::size_t>(size));
    return get(file, text.data(), text.size());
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
        json_->call(call);
        for (const EntryBuffer& entry : call.postings) put(*queue_, entry.data(), entry.size());
        if (text_.size() >= kChunk) pass_text();
        return;
    }
    report_->measure(call);
    for (const EntryBuffer& entry : call.postings) report_->count(entry);
    File& file = *calls_;
    put_text(file, call.prestamo);
    put_text(file, call.empleado);
    const std::uint64_t postings = call.postings.size();
    put(file, &postings, sizeof postings);
    for (const EntryBuffer& entry : call.postings) put(file, entry.data(), entry.size());
    const std::uint64_t lines = call.trace.size();
    put(file, &lines, sizeof lines);
    for (const std::string& line : call.trace) put_text(file, line);
    put(file, call.f_ult_int.bytes.data(), call.f_ult_int.bytes.size());
    put(file, &call.per_i, sizeof call.per_i);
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

void ResultSpool::write_report(std::ostream& final_out, const ReportContext* context) {
    File& file = *calls_;
    file.rewind();
    // Lines gather in a block that goes out whole: a write per line costs more.
    std::ostringstream out;
    const auto pass_on = [&] {
        final_out << out.view();
        out.str({});
        return static_cast<bool>(final_out);
    };
    report_->write_header(context, out);
    CallResult call;
    std::uint64_t count = 0;
    while (get_text(file, call.prestamo)) {
        bool whole = get_text(file, call.empleado) && get(file, &count, sizeof count);
        call.postings.resize(whole ? static_cast<std::size_t>(count) : 0);
        for (EntryBuffer& entry : call.postings)
            whole = whole && get(file, entry.data(), entry.size());
        whole = whole && get(file, &count, sizeof count);
        call.trace.resize(whole ? static_cast<std::size_t>(count) : 0);
        for (std::string& line : call.trace) whole = whole && get_text(file, line);
        whole = whole && get(file, call.f_ult_int.bytes.data(), call.f_ult_int.bytes.size()) &&
                get(file, &call.per_i, sizeof call.per_i);
        if (!whole) throw SpoolError{"the temporary file of the results was cut short"};
        report_->write_call(call, out);
        if (out.tellp() >= static_cast<std::streamoff>(kChunk) && !pass_on()) return;
    }
    report_->write_summary(out);
    pass_on();
}

void ResultSpool::write_json(std::ostream& out) {
    File& file = *calls_;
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
    json_->begin_queue();
    queue_->rewind();
    EntryBuffer entry;
    while (get(*queue_, entry.data(), entry.size())) {
        json_->entry(entry);
        if (text_.size() >= kChunk) {
            out.write(text_.data(), static_cast<std::streamsize>(text_.size()));
            text_.clear();
            if (!out) return;
        }
    }
    json_->end(text_);
    out.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
}

}  // namespace talvo::standin
