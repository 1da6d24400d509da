/*
 * Joins a run's trace lines into one text and appends it to a file, taking the change back when a
 * step fails. The constructor opens the file and notes whether it created it and how long it was.
 * append() writes and closes; on failure it removes a created file or tries to cut an older one
 * back to that length. An object destroyed before append() goes through discard(), which leaves an
 * older file alone. append() gives up the descriptor, so one object serves one append.
 */
#include "standin/trace_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "standin/utf8_text.h"

namespace talvo::standin {
namespace {

std::string system_error_text(int error) {
    return std::strerror(error);
}

}  // namespace

std::string trace_file_text(const RunResult& result) {
    std::string text;
    for (const CallResult& call : result.calls) {
        for (const std::string& line : call.trace) {
            append_line_text(text, line);
            text.push_back('\n');
        }
    }
    return text;
}

TraceOutput::TraceOutput(std::string path) : path_(std::move(path)) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC;
    // O_EXCL fails with EEXIST on a file already there, so created_ is true just where this object
    // made the file and may unlink it.
    fd_ = ::open(path_.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
    if (fd_ >= 0) {
        created_ = true;
    } else if (errno == EEXIST) {
        fd_ = ::open(path_.c_str(), kFlags);
    }
    if (fd_ < 0) {
        throw TraceOutputError{"cannot open trace file " + path_ + ": " + system_error_text(errno)};
    }
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
        // Saved first, since the close and unlink in discard() may change errno.
        const int error = errno;
        discard();
        throw TraceOutputError{"cannot open trace file " + path_ + ": " + system_error_text(error)};
    }
    old_size_ = static_cast<long long>(status.st_size);
}

TraceOutput::~TraceOutput() {
    discard();
}

void TraceOutput::discard() noexcept {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    if (created_) ::unlink(path_.c_str());
}

void TraceOutput::append(std::string_view text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in for it.
            const int error = n < 0 ? errno : EIO;
            restore();
            throw TraceOutputError{"cannot write trace file " + path_ + ": " +
                                   system_error_text(error)};
        }
        written += static_cast<std::size_t>(n);
    }
    // Where a file system reports a failed write only when the file is
    // closed, this is still a failed append.
    if (::close(fd_) != 0 && errno != EINTR) {
        const int error = errno;
        // The descriptor is not used again after close, so the undo goes by path. With -1 the
        // destructor finds nothing left to do.
        fd_ = -1;
        if (created_) {
            ::unlink(path_.c_str());
        } else {
            [[maybe_unused]] const int cut =
                ::truncate(path_.c_str(), static_cast<off_t>(old_size_));
        }
        throw TraceOutputError{"cannot write trace file " + path_ + ": " +
                               system_error_text(error)};
    }
    fd_ = -1;
}

void TraceOutput::restore() noexcept {
    if (created_) {
        ::unlink(path_.c_str());
    } else {
        // A file that cannot be cut (a device) keeps what it took.
        [[maybe_unused]] const int cut = ::ftruncate(fd_, static_cast<off_t>(old_size_));
    }
    ::close(fd_);
    fd_ = -1;
}

}  // namespace talvo::standin
