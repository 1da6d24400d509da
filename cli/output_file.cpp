#include "cli/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace talvo::cli {
namespace {

[[noreturn]] void fail(const std::string& path, const std::string& why) {
    throw OutputFileError{path + ": cannot write: " + why};
}

std::string errno_text(int error, const char* otherwise) {
    return error != 0 ? std::string{std::strerror(error)} : std::string{otherwise};
}

// A device or a pipe: there is nothing to keep whole, and removing it on a
// failed write would take the device away (/dev/full, a named pipe).
void write_in_place(const std::string& path, const std::function<void(std::ostream&)>& write) {
    errno = 0;
    std::ofstream out{path, std::ios::binary};
    if (!out) fail(path, errno_text(errno, "cannot be opened"));
    errno = 0;
    write(out);
    out.close();
    if (!out) fail(path, errno_text(errno, "write failed"));
}

}  // namespace

void write_output_file(const std::string& path, const std::function<void(std::ostream&)>& write) {
    struct stat info {};
    std::string target = path;
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) fail(path, "is a directory");
        if (!S_ISREG(info.st_mode)) return write_in_place(path, write);
        // Renaming over a link would replace the link, not the file it names.
        std::error_code error;
        const std::filesystem::path resolved = std::filesystem::canonical(path, error);
        if (!error) target = resolved.string();
    }
    const std::string partial = target + ".partial-" + std::to_string(::getpid());
    // Created anew, so that an existing file of that name is never written into.
    std::FILE* created = std::fopen(partial.c_str(), "wx");
    if (created == nullptr) fail(path, std::strerror(errno));
    std::fclose(created);
    errno = 0;
    std::ofstream out{partial, std::ios::binary | std::ios::trunc};
    bool written = static_cast<bool>(out);
    int write_errno = errno;
    if (written) {
        errno = 0;
        try {
            write(out);
        } catch (...) {
            out.close();
            std::remove(partial.c_str());
            throw;
        }
        out.close();
        written = static_cast<bool>(out);
        write_errno = errno;
    }
    std::error_code renamed;
    if (written) std::filesystem::rename(partial, target, renamed);
    if (!written || renamed) {
        std::remove(partial.c_str());
        fail(path, renamed ? renamed.message() : errno_text(write_errno, "write failed"));
    }
}

bool same_file(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace talvo::cli
