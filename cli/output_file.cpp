#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <process.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <streambuf>
#include <system_error>

#if !defined(O_NOFOLLOW)
#define O_NOFOLLOW 0
#endif
#if !defined(O_CLOEXEC)
#define O_CLOEXEC 0
#endif
#if !defined(O_BINARY)
#define O_BINARY 0
#endif

namespace talvo::cli {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& path, const std::string& why) {
    throw OutputFileError{path + ": cannot write: " + why};
}

std::string errno_text(int error, const char* otherwise) {
    return error != 0 ? std::string{std::strerror(error)} : std::string{otherwise};
}

// Writes to a descriptor it does not own, keeping the first error: the
// temporary file is written through the descriptor that created it, so no
// other file can take its name between the create and the writes.
class DescriptorBuffer : public std::streambuf {
public:
    explicit DescriptorBuffer(int fd) : fd_(fd) { reset(); }
    int error() const { return error_; }

protected:
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

private:
    void reset() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

    bool drain() {
        if (error_ != 0) return false;
        const char* next = pbase();
        while (next < pptr()) {
            const auto left = static_cast<std::size_t>(pptr() - next);
#if defined(_WIN32)
            const int written = ::_write(fd_, next, static_cast<unsigned>(left));
#else
            const ssize_t written = ::write(fd_, next, left);
#endif
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                error_ = written < 0 ? errno : EIO;
                return false;
            }
            next += written;
        }
        reset();
        return true;
    }

    int fd_;
    int error_ = 0;
    std::array<char, 1 << 16> buffer_{};
};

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

// Writes everything to `fd` and closes it; the error, or 0.
int write_and_close(int fd, const std::function<void(std::ostream&)>& write) {
    DescriptorBuffer buffer{fd};
    std::ostream out{&buffer};
    try {
        write(out);
    } catch (...) {
        ::close(fd);
        throw;
    }
    out.flush();
    int error = out ? 0 : (buffer.error() != 0 ? buffer.error() : EIO);
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

bool same_existing_file(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

// The folder a name is in, "." for a bare name.
fs::path folder_of(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path{"."};
}

// Whether `output` is `name`: the same file when either exists, else the
// same name in the same folder.
bool names_file(const fs::path& output, const fs::path& name) {
    std::error_code error;
    if (fs::exists(output, error) || fs::exists(name, error)) {
        return same_existing_file(output, name);
    }
    return output.filename() == name.filename() &&
           same_existing_file(folder_of(output), folder_of(name));
}

#if !defined(_WIN32)
// Whether `path` names the file open as descriptor `fd`; `open` is its status.
bool is_open_as(int fd, const std::string& path, struct stat& open) {
    struct stat named {};
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}
#endif

bool is_standard_input(const std::string& output) {
#if defined(_WIN32)
    (void)output;
    return false;  // no inode numbers to compare
#else
    struct stat input {};
    return is_open_as(0, output, input);
#endif
}

// The files SQLite keeps beside a database: by the name given and by the
// name with its links followed, which is the one SQLite uses.
std::vector<fs::path> database_companions(const std::string& input) {
    std::vector<fs::path> names;
    std::error_code error;
    const fs::path resolved = fs::canonical(input, error);
    for (const fs::path& base : {fs::path{input}, error ? fs::path{} : resolved}) {
        if (base.empty()) continue;
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            names.emplace_back(base.string() + suffix);
        }
    }
    return names;
}

#if !defined(_WIN32)
// The temporary files staged and not yet published or removed, each removed
// by a signal that ends the command; a handler may touch only lock-free
// atomics. A command may stage several outputs before publishing them all
// (compare --csv with --xlsx, the tables of export --csv).
constexpr std::size_t kMostStaged = 16;
std::array<std::atomic<const char*>, kMostStaged> g_partials{};
std::size_t g_staged = 0;  // of g_partials in use; the handlers are installed while above 0

constexpr std::array<int, 9> kEndingSignals{SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,
                                            SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU};
std::array<struct sigaction, kEndingSignals.size()> g_previous{};
std::array<bool, kEndingSignals.size()> g_installed{};

extern "C" void remove_partials_and_end(int number) {
    for (const std::atomic<const char*>& partial : g_partials) {
        if (const char* name = partial.load()) ::unlink(name);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(number, &action, nullptr);
    ::raise(number);  // delivered as the handler returns: the command ends as it would have
}

// Signals ignored or handled by someone else are left so.
void install_handlers() {
    struct sigaction action {};
    action.sa_handler = remove_partials_and_end;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
        struct sigaction previous {};
        g_installed[i] = ::sigaction(kEndingSignals[i], nullptr, &previous) == 0 &&
                         previous.sa_handler == SIG_DFL &&
                         ::sigaction(kEndingSignals[i], &action, &g_previous[i]) == 0;
    }
}

void restore_handlers() noexcept {
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
        if (g_installed[i]) ::sigaction(kEndingSignals[i], &g_previous[i], nullptr);
        g_installed[i] = false;
    }
}

// False when every place is taken: the file is then not made.
bool remove_on_signal(const std::string& partial) {
    for (std::atomic<const char*>& slot : g_partials) {
        if (slot.load() != nullptr) continue;
        slot.store(partial.c_str());
        if (g_staged++ == 0) install_handlers();
        return true;
    }
    return false;
}

// The ending signals held back while the temporary file is made and
// registered: one that comes between would leave the file behind.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int number : kEndingSignals) sigaddset(&held, number);
        ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_{};
};

void keep_on_signal(const std::string& partial) noexcept {
    for (std::atomic<const char*>& slot : g_partials) {
        if (slot.load() != partial.c_str()) continue;
        slot.store(nullptr);
        if (--g_staged == 0) restore_handlers();
        return;
    }
}
#else
bool remove_on_signal(const std::string&) {
    return true;
}
void keep_on_signal(const std::string&) noexcept {}
struct SignalsHeld {
    SignalsHeld() noexcept {}  // no signals to hold
};
#endif

}  // namespace

StagedOutput::StagedOutput(const std::string& path, const std::function<void(std::ostream&)>& write)
    : path_(path), target_(path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) fail(path, "is a directory");
        if (!S_ISREG(info.st_mode)) {
            write_in_place(path, write);
            return;
        }
        // Renaming over a link would replace the link, not the file it names.
        std::error_code error;
        const fs::path resolved = fs::canonical(path, error);
        if (!error) target_ = resolved.string();
    }
    const std::string partial = target_ + ".partial-" + std::to_string(::getpid());
    int fd = -1;
    int open_error = 0;
    {
        const SignalsHeld held;
        // Created anew, never through a link, and written through this
        // descriptor: an existing file of that name is never written into.
        partial_ = partial;
        if (!remove_on_signal(partial_)) {
            partial_.clear();
            fail(path, "too many output files at once");
        }
        fd = ::open(partial_.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_BINARY, 0666);
        open_error = errno;
        if (fd < 0) {
            keep_on_signal(partial_);
            partial_.clear();
        }
    }
    if (fd < 0) {
        const int error = open_error;
        if (error == EEXIST) fail(path, "its temporary file " + partial + " already exists");
        fail(path, std::strerror(error));
    }
    int error = 0;
    try {
        error = write_and_close(fd, write);
    } catch (...) {
        discard();
        throw;
    }
    if (error != 0) {
        discard();
        fail(path, std::strerror(error));
    }
}

StagedOutput::~StagedOutput() {
    discard();
}

void StagedOutput::discard() noexcept {
    if (partial_.empty()) return;
    std::remove(partial_.c_str());
    keep_on_signal(partial_);
    partial_.clear();
}

void StagedOutput::publish() {
    if (partial_.empty()) return;
    std::error_code renamed;
    fs::rename(partial_, target_, renamed);
    if (renamed) fail(path_, renamed.message());  // removed as the output goes
    keep_on_signal(partial_);
    partial_.clear();
}

void write_output_file(const std::string& path, const std::function<void(std::ostream&)>& write) {
    StagedOutput{path, write}.publish();
}

bool names_standard_output(const std::string& path) {
#if defined(_WIN32)
    (void)path;
    return false;  // no inode numbers to compare
#else
    struct stat output {};
    return is_open_as(1, path, output) && (S_ISREG(output.st_mode) || S_ISFIFO(output.st_mode));
#endif
}

std::optional<std::string> input_named_by(const std::string& output,
                                          const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
        if (input.empty()) continue;
        if (input == "-") {
            if (is_standard_input(output)) return input;
            continue;
        }
        if (names_file(output, input)) return input;
        for (const fs::path& companion : database_companions(input)) {
            if (names_file(output, companion)) {
                return companion.string() + ", which SQLite keeps beside " + input;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> refusal_of_input_as_output(const std::string& output,
                                                      const std::vector<std::string>& inputs,
                                                      std::string_view what,
                                                      std::string_view option) {
    const std::optional<std::string> input = input_named_by(output, inputs);
    if (!input) return std::nullopt;
    return output + ": is an input of " + std::string{what} + " (" + *input +
           "); name another file for " + std::string{option};
}

}  // namespace talvo::cli
