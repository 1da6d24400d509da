// What a file's first bytes say it is, read without taking them from a pipe
// or a device, whose bytes would then be gone for the reader that follows.
#pragma once

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <ios>
#include <string>
#include <string_view>
#include <system_error>

namespace talvo::standin {

// The first `count` bytes of the regular file at `path`; fewer when it is
// shorter or cannot be read, none when it is not a regular file.
inline std::string first_bytes(const std::string& path, std::size_t count) {
    std::string bytes(count, '\0');
#if defined(_WIN32)
    std::error_code status_error;
    if (!std::filesystem::is_regular_file(path, status_error)) return {};
    std::ifstream in{path, std::ios::binary};
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    const std::streamsize got = in.gcount();
#else
    // A pipe is never opened: opening one, even without blocking, lets its
    // writer write to this reader rather than to the one that follows. The
    // descriptor is checked again, in case a pipe took the file's place.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    const int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return {};
    ssize_t got = -1;
    if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode)) {
        got = ::pread(file, bytes.data(), count, 0);
    }
    ::close(file);
#endif
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

// How every SQLite database starts.
inline constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};

// Whether `path` is a regular file that starts with the SQLite header.
inline bool has_sqlite_header(const std::string& path) {
    return first_bytes(path, kSqliteHeader.size()) == kSqliteHeader;
}

}  // namespace talvo::standin
