/*
 * Starts programs with posix_spawn and gathers what they leave behind, plus the file helpers that
 * tests need around them. One path runs a child to its end and reads its captured streams from a
 * temporary folder; the other returns a process id at once, which the caller must later wait for,
 * as the signalling helper does. Redirections are queued as file actions and take effect in the
 * child only, so the test's own descriptors 0 to 2 stay as they are. Failures to set up throw,
 * except where a background start answers -1.
 */
#include "run_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace talvo::test_support {

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const std::string& stdin_path, const std::string& stdout_path) {
    // Lives until the return, so the captured files are read before its destructor removes them.
    const TempDir capture;
    const std::string out_path = stdout_path.empty() ? capture.file("out") : stdout_path;
    const std::string err_path = capture.file("err");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    int pipe_ends[2] = {-1, -1};
    if (stdout_path == kClosedOutput) {
        posix_spawn_file_actions_addclose(&actions, 1);
    } else if (stdout_path == kClosedPipe) {
        // With the reading end closed before the child starts, the pipe has no reader from the
        // child's first write on.
        if (::pipe(pipe_ends) != 0) throw std::runtime_error{"cannot make a pipe"};
        ::close(pipe_ends[0]);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
        // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default in
        // the child in case the test process ignores it.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0600);

    // All the strings are in place before pointers to them are taken, since a growing vector would
    // move them. The program's path doubles as argv[0], and the null pointer ends the list.
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Still -1 unless the closed pipe was asked for. It comes before the check of the start, so a
    // failed start releases the descriptor too.
    if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
    if (spawned != 0) throw std::runtime_error{"cannot start " + program};

    int status = 0;
    // A signal caught by the test process can interrupt the wait, which is then simply taken up
    // again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ProcessResult result;
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Output sent elsewhere is not read back, so `out` stays empty for a named file and for both
    // closed forms.
    if (stdout_path.empty()) result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

int start_process(const std::string& program, const std::vector<std::string>& args,
                  const std::string& stdout_path, const std::string& stderr_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT, 0600);
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number and leaves errno alone, so zero is the only success.
    return spawned == 0 ? pid : -1;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "talvo-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, so `pattern` holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error{"cannot make a temp folder"};
    path_ = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code does not throw for a failed removal, which would end the
    // test process from within a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
    std::ifstream in{path, std::ios::binary};
    // A file that cannot be opened gives the empty text, just as an empty file does.
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out{path, std::ios::binary};
    out << text;
    // Flushing here brings a failed write to light; left to the destructor, it would pass
    // unnoticed.
    if (!out.flush()) throw std::runtime_error{"cannot write " + path};
}

int signal_and_wait(int child, int signal, int repeats, int gap_milliseconds) {
    for (int i = 0; i < repeats; ++i) {
        // The pause falls only between signals: 3 repeats with a gap of 10 sleep 20 milliseconds
        // in all.
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds{gap_milliseconds});
        ::kill(child, signal);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child ? status : -1;
}

bool ended_by_repeated_signal(int wait_status, int signal, int repeats) {
    // A single signal is never excused: with `repeats` 1 this is false even if that signal ended
    // the process.
    return repeats > 1 && WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == signal;
}

std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator{folder}) {
        names.push_back(entry.path().filename().string());
    }
    // The directory iterator promises no order, so sorting is what lets tests compare the list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace talvo::test_support
