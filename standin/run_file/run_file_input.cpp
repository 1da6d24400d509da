#include "standin/run_file/run_file_input.h"

#include <cerrno>
#include <system_error>

namespace talvo::standin {

RunFileInput::RunFileInput(std::istream& in) : in_(in), block_(new char[kBlockSize]) {}

void RunFileInput::note_newline() noexcept {
    latest_newlines_[2] = latest_newlines_[1];
    latest_newlines_[1] = latest_newlines_[0];
    latest_newlines_[0] = consumed_;
    ++newlines_;
}

bool RunFileInput::refill() {
    if (exhausted_) return false;
    std::streamsize got = 0;
    try {
        errno = 0;
        in_.read(block_.get(), static_cast<std::streamsize>(kBlockSize));
        got = in_.gcount();
        if (in_.bad()) {
            const int error = errno;
            read_error_ = error != 0 ? std::generic_category().message(error) : "read error";
        }
    } catch (const std::exception& e) {
        // A stream that throws on failure; what it read so far is lost with it.
        got = 0;
        read_error_ = e.what();
    } catch (...) {
        got = 0;
        read_error_ = "read error";
    }
    if (got <= 0 || !read_error_.empty()) {
        exhausted_ = true;
        return false;
    }
    next_ = block_.get();
    end_ = next_ + got;
    return true;
}

LineColumn RunFileInput::line_column(std::uint64_t position) const noexcept {
    // The byte at `offset` is the one reported; a newline there or after it,
    // read ahead by the parser, does not count towards its line.
    const std::uint64_t offset = position == 0 ? 0 : position - 1;
    const std::uint64_t recorded =
        newlines_ < latest_newlines_.size() ? newlines_ : latest_newlines_.size();
    std::size_t ahead = 0;
    while (ahead < recorded && latest_newlines_[ahead] >= offset) ++ahead;

    LineColumn where;
    where.line = newlines_ - ahead + 1;
    if (where.line == 1) {
        where.column = offset + 1;
    } else if (ahead < recorded) {
        where.column = offset - latest_newlines_[ahead];
    }  // else more than three newlines lie ahead, which the parser never reads
    return where;
}

}  // namespace talvo::standin
