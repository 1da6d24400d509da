/*
 * Opens the library with dlopen, looks up the symbol TALVO and keeps the handle until the object
 * is destroyed. A constructor that returns has set both the handle and the procedure; one that
 * fails throws ModuleError and leaves nothing open.
 */
#include "standin/module_loader.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace talvo::standin {
namespace {

std::string last_dl_error() {
    const char* message = dlerror();
    return message ? message : "unknown error";
}

}  // namespace

Module::Module(const std::string& path) : path_(path) {
    if (path.empty()) throw ModuleError{"cannot load the module: no path given"};
    // dlopen searches the system's library directories for a name without a slash; "libtalvo.so"
    // becomes "./libtalvo.so", the file in the current directory.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw ModuleError{"cannot load the module: " + last_dl_error()};
    // Drops any older error, so that the text read after dlsym is about this lookup.
    dlerror();
    void* symbol = dlsym(handle_, "TALVO");
    if (symbol == nullptr) {
        // Copied before dlclose, which may overwrite dlerror's text.
        const std::string reason = last_dl_error();
        dlclose(handle_);
        throw ModuleError{"cannot load the module " + path + ": no procedure TALVO (" + reason +
                          ")"};
    }
    procedure_ = reinterpret_cast<talvo_procedure>(symbol);
}

Module::~Module() {
    if (handle_ != nullptr) dlclose(handle_);
}

// The source is left with null pointers, so its destructor closes nothing and the library is
// closed once.
Module::Module(Module&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, nullptr)),
      procedure_(std::exchange(other.procedure_, nullptr)) {}

std::string Module::default_path() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw ModuleError{"cannot find the module beside the executable: " + error.message()};
    }
    return (executable.parent_path() / "libtalvo.so").string();
}

}  // namespace talvo::standin
