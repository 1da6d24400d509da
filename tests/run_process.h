// Runs a program with arguments (no shell), standard input from a file, and
// captures its standard output (unless it is sent to `stdout_path`),
// standard error and exit status.
#pragma once

#include <string>
#include <vector>

namespace talvo::test_support {

struct ProcessResult {
    int exit_status = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// As `stdout_path`: the program starts with its standard output closed.
inline constexpr const char* kClosedOutput = "<closed>";
// As `stdout_path`: a pipe that no one reads any more, with SIGPIPE at its
// default, which ends the program unheard at its first write there unless
// it takes the failed write as one.
inline constexpr const char* kClosedPipe = "<closed pipe>";

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& stdin_path = "/dev/null",
                          const std::string& stdout_path = "");

// Starts `program` as run_process does, standard output and error into the
// files named, and returns at once: its process id, or -1.
int start_process(const std::string& program, const std::vector<std::string>& args,
                  const std::string& stdout_path, const std::string& stderr_path);

// Sends `signal` to `child` `repeats` times, `gap` apart (closer, two would
// be one pending signal), then waits for it: its wait status, or -1.
int signal_and_wait(int child, int signal, int repeats, int gap_milliseconds);

// A repeated signal may come once the work is over and its handler gone: it
// then ends the process as signals do, with no exit status to check.
bool ended_by_repeated_signal(int wait_status, int signal, int repeats);

// The names in `folder`, sorted.
std::vector<std::string> files_in(const std::string& folder);

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

}  // namespace talvo::test_support
