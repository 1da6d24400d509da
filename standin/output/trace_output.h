// The --trace file: every trace line of a run, in loan order, one line of
// text each, appended to a file. The file is complete or untouched: all lines
// go in with one append, and when the append fails the file is cut back to
// the size it had (or removed when it did not exist before). An append can
// be staged and kept only once the rest of the run's output has been written:
// a staged append never committed is undone the same way.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "standin/settle/settlement.h"

namespace talvo::standin {

struct TraceOutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The lines of every call in order, each as line text (utf8_text.h) and a newline.
std::string trace_file_text(const RunResult& result);

class TraceOutput {
public:
    // Opens `path` for appending, creating it when it does not exist; throws
    // TraceOutputError when it cannot be (missing folder, no permission).
    explicit TraceOutput(std::string path);
    // A file created here and never appended to (the run failed) is removed;
    // a staged append never committed is undone.
    ~TraceOutput();
    TraceOutput(const TraceOutput&) = delete;
    TraceOutput& operator=(const TraceOutput&) = delete;

    // Appends `text` whole, once; on failure restores the file and throws
    // TraceOutputError.
    void append(std::string_view text);

    // Writes `text` whole, to be kept by commit() or undone by the destructor;
    // on failure restores the file and throws TraceOutputError.
    void stage(std::string_view text);
    // Keeps what was staged; on failure restores the file and throws.
    void commit();

private:
    // Undoes a failed append: cuts the file back or removes the file it created.
    void restore() noexcept;
    // Closes a file never appended to, removing it when it was created here.
    void discard() noexcept;

    // Writes `text` whole; on failure restores the file and throws.
    void write_all(std::string_view text);

    std::string path_;
    int fd_ = -1;  // open until the append is done or undone
    bool created_ = false;
    bool staged_ = false;
    long long old_size_ = 0;
    bool ends_in_open_line_ = false;  // the file's last byte is no newline
};

}  // namespace talvo::standin
