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

std::size_t read_block(std::istream& in, char* block, std::size_t size, std::string& error) {
    std::streamsize got = 0;
    try {
        errno = 0;
        in.read(block, static_cast<std::streamsize>(size));
        got = in.gcount();
        if (in.bad()) {
            const int code = errno;
            error = code != 0 ? std::generic_category().message(code) : "read error";
        }
    } catch (const std::exception& e) {
        got = 0;
        error = e.what();
    } catch (...) {
        got = 0;
        error = "read error";
    }
    return got > 0 && error.empty() ? static_cast<std::size_t>(got) : 0;
}

bool RunFileInput::refill() {
    if (exhausted_) return false;
    const std::size_t got = read_block(in_, block_.get(), kBlockSize, read_error_);
    if (got == 0) {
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
