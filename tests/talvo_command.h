// The talvo command of this build (TALVO_CLI_PATH, defined for each test
// that runs it), run as run_process() runs a program.
#pragma once

#include <string>
#include <vector>

#include "run_process.h"

namespace talvo::test_support {

inline ProcessResult talvo(const std::vector<std::string>& args,
                           const std::string& stdin_path = "/dev/null") {
    return run_process(TALVO_CLI_PATH, args, stdin_path);
}

}  // namespace talvo::test_support
