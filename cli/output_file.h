// An output file named on the command line (--csv FILE, --html OUT, --trace
// FILE): written whole or not at all, published only once the command has
// succeeded, and never one of the files the command reads.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::cli {

struct OutputFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What `write` put out to `path`, not yet in place. A regular file (or none
// yet) is written to a temporary file beside it, created exclusively and
// written through the descriptor of that create; publish() renames it over
// `path`, and an output never published is removed, leaving what was there.
// A link is followed; a signal that ends the command meanwhile removes the
// temporary file first. Anything else (a device, a pipe) is written in place
// at once and never removed. Throws OutputFileError naming the file (or the
// temporary file) and what went wrong.
class StagedOutput {
public:
    StagedOutput(const std::string& path, const std::function<void(std::ostream&)>& write);
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    void publish();

private:
    // Removes the temporary file, unpublished.
    void discard() noexcept;

    std::string path_;
    std::string target_;   // the file the rename replaces: `path_` with its links followed
    std::string partial_;  // empty when written in place or once published
};

// Stages and publishes at once: for a command whose file is its only output.
void write_output_file(const std::string& path, const std::function<void(std::ostream&)>& write);

// Whether `path` is the file or pipe that standard output writes to, by
// device and inode (a device such as /dev/null mixes nothing).
bool names_standard_output(const std::string& path);

// The input that writing `output` would replace or damage, or none: one of
// `inputs` by device and inode, whatever the spelling or links (by name and
// folder when neither is there yet, as another output may not be; "-" is
// standard input), or a file SQLite keeps beside one of them (`-wal`,
// `-shm`, `-journal`), by identity when it exists and else by the name
// SQLite would give it. Told as the input given, or as "DB-wal, which
// SQLite keeps beside DB".
std::optional<std::string> input_named_by(const std::string& output,
                                          const std::vector<std::string>& inputs);

// The message that refuses `output`, given as `option` of `what`, when it
// names one of `inputs`: "OUT: is an input of the page (IN); name another
// file for --html".
std::optional<std::string> refusal_of_input_as_output(const std::string& output,
                                                      const std::vector<std::string>& inputs,
                                                      std::string_view what,
                                                      std::string_view option);

}  // namespace talvo::cli
