// An output file named on the command line (--csv FILE, --html OUT), written
// whole or not at all.
#pragma once

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace talvo::cli {

struct OutputFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes what `write` puts out to `path`. A regular file (or none yet) is
// written beside it and renamed over it, so that a failure leaves what was
// there untouched and no partial file behind; a link is followed. Anything
// else (a device, a pipe) is written in place and never removed. Throws
// OutputFileError naming the file and what went wrong.
void write_output_file(const std::string& path, const std::function<void(std::ostream&)>& write);

// True when `a` and `b` name the same existing file, by any path or link.
bool same_file(const std::string& a, const std::string& b);

}  // namespace talvo::cli
