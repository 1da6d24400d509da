/*
 * Round-trips a generated payroll through an in-memory stream, so no run file touches the disk,
 * and locates a module by swapping the file name in the default module path.
 */
#include "bench_support.h"

#include <filesystem>
#include <sstream>

#include "standin/run_file/run_file_reader.h"

namespace talvo::bench {

standin::RunFile generated_run(const PayrollShape& shape) {
    std::stringstream text;
    write_payroll(text, shape);
    return standin::read_run_file("generated payroll", text);
}

standin::Module module_beside_executable(std::string_view file_name) {
    const std::filesystem::path module = standin::Module::default_path();
    return standin::Module{(module.parent_path() / file_name).string()};
}

}  // namespace talvo::bench
