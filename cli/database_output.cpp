#include <iostream>
#include <string>

#include "cli/database_commands.h"

namespace talvo::cli {

bool write_output(const std::string& text, const std::string& done) {
    std::cout << text;
    return flushed_standard_output(done);
}

}  // namespace talvo::cli
