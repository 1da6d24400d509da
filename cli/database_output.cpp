/*
 * Writes a command's closing text to standard output and returns whether it got there, so that the
 * caller can choose its exit status.
 */
#include <iostream>
#include <string>

#include "cli/database_commands.h"

namespace talvo::cli {

bool write_output(const std::string& text, const std::string& done) {
    std::cout << text;
    // A full disk may show only when the buffer is flushed, so the stream is tested after the
    // flush.
    if (!std::cout.flush()) {
        print_error(done.empty() ? "cannot write standard output"
                                 : "cannot write standard output; " + done + " all the same");
        return false;
    }
    return true;
}

}  // namespace talvo::cli
