// What the benchmarks share: generated payrolls read as the command reads
// them, and the builds of the module beside the benchmark's executable.
#pragma once

#include <string>
#include <string_view>

#include "payroll_generator.h"
#include "standin/run_data.h"
#include "standin/settle/module_loader.h"

namespace talvo::bench {

// A generated payroll, written and read back through the run-file reader.
standin::RunFile generated_run(const PayrollShape& shape);

// The module built from this tree (libtalvo.so), or the empty procedure that
// stands for it in the baseline (libtalvo_empty_module.so).
standin::Module module_beside_executable(std::string_view file_name);

}  // namespace talvo::bench
