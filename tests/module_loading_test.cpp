// The module binds every host name when it is loaded: a runtime that lacks
// one is refused by dlopen, even a lazy one, and never ends a run mid-call.
//
// This program links none of the host libraries, so that the loader takes
// the ones beside the module copied into a folder of the test's own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "run_process.h"
#include "talvo/host_names.h"

namespace {

namespace fs = std::filesystem;

struct LoadCase {
    const char* name;
    const char* runtime;  // the library copied in as the host runtime
    bool loads;
    const char* error;  // what dlerror names when it does not
};

// Copies the module and the host libraries into `folder`, with `runtime` as
// the host runtime, and returns the module's path there.
std::string stage(const fs::path& folder, const char* runtime) {
    const fs::path module{TALVO_MODULE_PATH};
    const auto copy = [&](const fs::path& from, const fs::path& name) {
        fs::copy_file(from, folder / name, fs::copy_options::overwrite_existing);
    };
    copy(module, module.filename());
    copy(TALVO_DATA_LIBRARY_PATH, fs::path{TALVO_DATA_LIBRARY_PATH}.filename());
    copy(TALVO_SERVICES_LIBRARY_PATH, fs::path{TALVO_SERVICES_LIBRARY_PATH}.filename());
    copy(runtime, TALVO_RUNTIME_FILE_NAME);
    return (folder / module.filename()).string();
}

// In the child: 0 when the load fails with its message on standard error, 1
// when it loads.
[[noreturn]] void load_lazily(const std::string& module) {
    if (dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL) != nullptr) std::_Exit(1);
    std::fprintf(stderr, "%s\n", dlerror());
    std::_Exit(0);
}

class ModuleLoading : public testing::TestWithParam<LoadCase> {};

TEST_P(ModuleLoading, BindsEveryHostNameAtLoad) {
    const LoadCase& c = GetParam();
    const talvo::test_support::TempDir folder;
    const std::string module = stage(folder.path(), c.runtime);
    if (c.loads) {
        EXPECT_EXIT(load_lazily(module), testing::ExitedWithCode(1), "");
    } else {
        EXPECT_EXIT(load_lazily(module), testing::ExitedWithCode(0),
                    std::string{"undefined symbol: "} + c.error);
    }
}

// The regular expression of gtest's death tests reads '$' as an anchor.
std::string escaped(const char* name) {
    std::string out;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '$' || *p == '?') out += '\\';
        out += *p;
    }
    return out;
}

const std::string kMissingAdd = escaped(TALVO_RT_ADD_NAME);

INSTANTIATE_TEST_SUITE_P(
    Runtimes, ModuleLoading,
    testing::Values(LoadCase{"Complete", TALVO_RUNTIME_WITH_ADD_PATH, true, ""},
                    LoadCase{"WithoutAdd", TALVO_RUNTIME_WITHOUT_ADD_PATH, false,
                             kMissingAdd.c_str()}),
    [](const testing::TestParamInfo<LoadCase>& row) { return std::string{row.param.name}; });

}  // namespace
