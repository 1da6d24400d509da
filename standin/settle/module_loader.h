// Loads a build of the module and finds its procedure TALVO, as a host does.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "talvo/talvo.h"

namespace talvo::standin {

struct ModuleError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Module {
public:
    // Loads the module at `path` and binds its procedure; throws ModuleError.
    // A path without a folder names a file in the current folder, never one
    // found through the library search path.
    explicit Module(const std::string& path);
    ~Module();
    Module(Module&& other) noexcept;
    Module& operator=(Module&&) = delete;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    talvo_procedure procedure() const noexcept { return procedure_; }
    const std::string& path() const noexcept { return path_; }

    // The module (libtalvo.so; TALVO.dll on Windows) in the folder of the running executable.
    static std::string default_path();

private:
    std::string path_;
    void* handle_ = nullptr;
    talvo_procedure procedure_ = nullptr;
};

// The module, loaded once, when it is first needed: a run that cannot be
// used, or a page of a saved run, never loads it.
class ModuleOnDemand {
public:
    // `path` empty: the module beside the running executable.
    explicit ModuleOnDemand(std::string path) : path_(std::move(path)) {}
    const Module& module();  // throws ModuleError
    talvo_procedure procedure() { return module().procedure(); }

private:
    std::string path_;
    std::optional<Module> module_;
};

}  // namespace talvo::standin
