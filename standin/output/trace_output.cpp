#include "standin/output/trace_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "standin/output/utf8_text.h"

namespace talvo::standin {
namespace {

// Copied into a string at once, as a later call of strerror may overwrite the buffer it returns.
std::string system_error_text(int error) {
    return std::strerror(error);
}

// The few file operations the append needs, on a file descriptor. Each sets
// errno when it fails.
#if defined(_WIN32)

// Binary, so that each line ends in "\n" alone, as on Linux.
int open_for_append(const std::string& path, bool create_new) {
    constexpr int kFlags = _O_WRONLY | _O_APPEND | _O_BINARY | _O_NOINHERIT;
    return create_new ? ::_open(path.c_str(), kFlags | _O_CREAT | _O_EXCL, _S_IREAD | _S_IWRITE)
                      : ::_open(path.c_str(), kFlags);
}

bool file_size(int fd, long long& size) {
    struct _stati64 status {};
    if (::_fstati64(fd, &status) != 0) return false;
    size = status.st_size;
    return true;
}

// _write returns an int, so a chunk is held to INT_MAX. Of 3,000,000,000 bytes the first call is
// offered 2,147,483,647, and the loop in stage() passes on the rest.
long long write_some(int fd, const char* data, std::size_t size) {
    const auto chunk = static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX));
    return ::_write(fd, data, chunk);
}

int close_file(int fd) {
    return ::_close(fd);
}

void remove_file(const std::string& path) {
    ::_unlink(path.c_str());
}

void cut_back(int fd, long long size) {
    ::_chsize_s(fd, size);
}

void cut_back(const std::string& path, long long size) {
    const int fd = ::_open(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return;
    cut_back(fd, size);
    ::_close(fd);
}

#else

int open_for_append(const std::string& path, bool create_new) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC;
    return create_new ? ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666)
                      : ::open(path.c_str(), kFlags);
}

bool file_size(int fd, long long& size) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    size = static_cast<long long>(status.st_size);
    return true;
}

long long write_some(int fd, const char* data, std::size_t size) {
    return ::write(fd, data, size);
}

int close_file(int fd) {
    return ::close(fd);
}

void remove_file(const std::string& path) {
    ::unlink(path.c_str());
}

void cut_back(int fd, long long size) {
    [[maybe_unused]] const int cut = ::ftruncate(fd, static_cast<off_t>(size));
}

void cut_back(const std::string& path, long long size) {
    [[maybe_unused]] const int cut = ::truncate(path.c_str(), static_cast<off_t>(size));
}

#endif

// Whether the file at `path`, of `size` bytes, ends inside a line: its last
// byte is no newline. A file that cannot be read there (a device) does not.
bool ends_in_open_line(const std::string& path, long long size) {
    if (size <= 0) return false;
    std::FILE* const file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    const bool open_line = std::fseek(file, -1, SEEK_END) == 0 && std::fgetc(file) != '\n';
    std::fclose(file);
    return open_line;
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
    fd_ = open_for_append(path_, true);
    if (fd_ >= 0) {
        created_ = true;
    } else if (errno == EEXIST) {
        fd_ = open_for_append(path_, false);
    }
    if (fd_ < 0) {
        throw TraceOutputError{"cannot open trace file " + path_ + ": " + system_error_text(errno)};
    }
    if (!file_size(fd_, old_size_)) {
        const int error = errno;
        discard();
        throw TraceOutputError{"cannot open trace file " + path_ + ": " + system_error_text(error)};
    }
    ends_in_open_line_ = ends_in_open_line(path_, old_size_);
}

TraceOutput::~TraceOutput() {
    // After a commit or a failed write fd_ is already -1, and discard() returns without touching
    // the file.
    if (staged_ && fd_ >= 0) {
        restore();
    } else {
        discard();
    }
}

void TraceOutput::discard() noexcept {
    if (fd_ < 0) return;
    close_file(fd_);
    fd_ = -1;
    if (created_) remove_file(path_);
}

void TraceOutput::append(std::string_view text) {
    stage(text);
    commit();
}

void TraceOutput::stage(std::string_view text) {
    if (fd_ < 0) throw TraceOutputError{"trace file " + path_ + " was already written"};
    staged_ = true;
    // A last line left open would take the first trace line as its end.
    if (ends_in_open_line_ && !text.empty()) write_all("\n");
    write_all(text);
}

void TraceOutput::write_all(std::string_view text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const long long n = write_some(fd_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            restore();
            throw TraceOutputError{"cannot write trace file " + path_ + ": " +
                                   system_error_text(error)};
        }
        written += static_cast<std::size_t>(n);
    }
}

void TraceOutput::commit() {
    if (fd_ < 0) throw TraceOutputError{"trace file " + path_ + " was already written"};
    // Where a file system reports a failed write only when the file is
    // closed, this is still a failed append.
    if (close_file(fd_) != 0 && errno != EINTR) {
        const int error = errno;
        // The descriptor is given up even though closing it failed, since its number may already
        // belong to another file. The append is therefore undone by path.
        fd_ = -1;
        if (created_) {
            remove_file(path_);
        } else {
            cut_back(path_, old_size_);
        }
        throw TraceOutputError{"cannot write trace file " + path_ + ": " +
                               system_error_text(error)};
    }
    fd_ = -1;
}

// Closed before it is removed: Windows removes no open file.
void TraceOutput::restore() noexcept {
    // A file that cannot be cut (a device) keeps what it took.
    if (!created_) cut_back(fd_, old_size_);
    close_file(fd_);
    fd_ = -1;
    if (created_) remove_file(path_);
}

}  // namespace talvo::standin
