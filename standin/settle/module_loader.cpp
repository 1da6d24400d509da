/*
 * Opens a shared library, binds one exported procedure and closes the library when its owner is
 * destroyed. The two platform branches define the same set of helpers, so Module is written once
 * on top of them. The system keeps the reason for a failure only until a later call replaces it,
 * so it has to be read straight after the failing step. ModuleOnDemand puts the loading off until
 * module() is first called and returns the same Module from then on.
 */
#include "standin/settle/module_loader.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace talvo::standin {
namespace {

#if defined(_WIN32)

// The module's file and its procedure, which a host binds by its literal
// export name. Paths are narrow text in the ANSI code page, as the command
// line gives them.
constexpr const char* kModuleFile = "TALVO.dll";
constexpr const char* kProcedureName = "TALVO@F";

std::string last_error_text() {
    // Read first, because the calls below may set a new code.
    const DWORD code = GetLastError();
    char* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, hence the LocalFree below.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message =
        length > 0 && text != nullptr ? std::string{text, length} : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    // Trims the ending so that the text fits inside a longer message: "Not found.\r\n" becomes
    // "Not found".
    while (!message.empty() && std::string_view{"\r\n ."}.find(message.back()) != message.npos) {
        message.pop_back();
    }
    return message;
}

std::string load_error_text(const std::string& file) {
    return file + ": " + last_error_text();
}

// A colon counts too, so a path with only a drive, such as "C:x.dll", is left as given.
bool has_folder(const std::string& path) {
    return path.find_first_of("/\\:") != std::string::npos;
}

void* open_library(const std::string& file) {
    // A missing file or dependency is an error to report, not a dialog box.
    DWORD old_mode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
    HMODULE handle = LoadLibraryA(file.c_str());
    // Saved here and set again below, because restoring the error mode may replace the code that
    // last_error_text() reads.
    const DWORD error = GetLastError();
    SetThreadErrorMode(old_mode, nullptr);
    SetLastError(error);
    return reinterpret_cast<void*>(handle);
}

talvo_procedure find_procedure(void* handle) {
    return reinterpret_cast<talvo_procedure>(
        GetProcAddress(static_cast<HMODULE>(handle), kProcedureName));
}

void close_library(void* handle) {
    FreeLibrary(static_cast<HMODULE>(handle));
}

std::filesystem::path executable_path(std::error_code& error) {
    std::string buffer(MAX_PATH, '\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), size);
        if (length == 0) {
            error.assign(static_cast<int>(GetLastError()), std::system_category());
            return {};
        }
        // A full buffer means the path was cut off, so a length equal to the size doubles the
        // buffer and asks again: 260, 520, 1040.
        if (length < size) {
            buffer.resize(length);
            return std::filesystem::path{buffer};
        }
        buffer.resize(buffer.size() * 2);
    }
}

#else

constexpr const char* kModuleFile = "libtalvo.so";
constexpr const char* kProcedureName = "TALVO";

std::string last_error_text() {
    // Reading the message also clears it, so a second read for the same failure would give
    // "unknown error".
    const char* message = dlerror();
    return message ? message : "unknown error";
}

// dlerror() names the file already.
std::string load_error_text(const std::string&) {
    return last_error_text();
}

bool has_folder(const std::string& path) {
    return path.find('/') != std::string::npos;
}

void* open_library(const std::string& file) {
    // RTLD_NOW makes an unresolved function fail here rather than in the middle of a settlement;
    // RTLD_LOCAL keeps the module's symbols out of libraries loaded later.
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

talvo_procedure find_procedure(void* handle) {
    // Drops any older message, so that one read after a failed lookup belongs to that lookup.
    dlerror();
    return reinterpret_cast<talvo_procedure>(dlsym(handle, kProcedureName));
}

void close_library(void* handle) {
    dlclose(handle);
}

std::filesystem::path executable_path(std::error_code& error) {
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

#endif

}  // namespace

Module::Module(const std::string& path) : path_(path) {
    if (path.empty()) throw ModuleError{"cannot load the module: no path given"};
    // Both systems search their library folders for a bare name, so "libtalvo.so" is turned into
    // "./libtalvo.so".
    const std::string file = has_folder(path) ? path : "./" + path;
    handle_ = open_library(file);
    if (handle_ == nullptr) throw ModuleError{"cannot load the module: " + load_error_text(file)};
    procedure_ = find_procedure(handle_);
    if (procedure_ == nullptr) {
        // The reason is taken before closing, which may replace it. Closing by hand is needed
        // because the destructor does not run for an object whose constructor throws.
        const std::string reason = last_error_text();
        close_library(handle_);
        throw ModuleError{"cannot load the module " + path + ": no procedure " + kProcedureName +
                          " (" + reason + ")"};
    }
}

// The procedure pointer is dead once this has run, so a Module must outlive every use of what
// procedure() returned.
Module::~Module() {
    if (handle_ != nullptr) close_library(handle_);
}

// Leaves the source with a null handle, so the library is closed once, by the new owner.
Module::Module(Module&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, nullptr)),
      procedure_(std::exchange(other.procedure_, nullptr)) {}

std::string Module::default_path() {
    std::error_code error;
    const std::filesystem::path executable = executable_path(error);
    if (error) {
        throw ModuleError{"cannot find the module beside the executable: " + error.message()};
    }
    return (executable.parent_path() / kModuleFile).string();
}

const Module& ModuleOnDemand::module() {
    // If loading throws, module_ stays empty and the next call tries again.
    if (!module_) module_.emplace(path_.empty() ? Module::default_path() : path_);
    return *module_;
}

}  // namespace talvo::standin
