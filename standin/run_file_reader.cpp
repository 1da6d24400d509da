/*
 * Turns a run file, or standard input for the path "-", into a RunFile: the text is parsed first
 * and linked only when parsing found no problem. A problem from either step is thrown as a
 * RunFileError that starts with the display name. RunFileLoanSource gives loans out one by one.
 */
#include "standin/run_file_reader.h"

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "standin/run_file_document.h"
#include "standin/run_file_input.h"
#include "standin/run_file_links.h"

namespace talvo::standin {
namespace {

[[noreturn]] void cannot_read(std::string_view display_name, std::string reason) {
    if (!reason.empty()) {
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    }
    throw RunFileError(std::string{display_name} + ": cannot read: " + reason);
}

std::string reason_of(int error) {
    return error != 0 ? std::generic_category().message(error) : "cannot be opened";
}

}  // namespace

RunFile read_run_file(std::string_view display_name, std::istream& in) {
    RunFileInput input{in};
    ParsedRunFile parsed;
    std::optional<RunFileProblem> problem = parse_run_document(input, parsed);
    // A read that failed midway leaves a document that only looks cut short.
    if (!input.read_error().empty()) cannot_read(display_name, input.read_error());
    if (!problem) problem = link_run_file(parsed);
    if (problem) {
        throw RunFileError(std::string{display_name} + ": " + problem->place + ": " +
                           problem->what);
    }
    return std::move(parsed.run);
}

RunFile read_run_file(const std::string& path) {
    if (path == "-") return read_run_file(kStandardInputName, std::cin);
    std::error_code status_error;
    // Asked first because on Linux a directory can be opened like a file and fails only when read.
    if (std::filesystem::is_directory(path, status_error)) cannot_read(path, reason_of(EISDIR));
    // Cleared so that an error left by an earlier call is not reported; if it is still 0 after a
    // failed open, the reason is "cannot be opened".
    errno = 0;
    std::ifstream file{path, std::ios::binary};
    if (!file) cannot_read(path, reason_of(errno));
    return read_run_file(path, file);
}

bool RunFileLoanSource::next(Loan& loan) {
    if (next_ >= loans_.size()) return false;
    // Moved out, so the loans can be gone through only once.
    loan = std::move(loans_[next_++]);
    return true;
}

}  // namespace talvo::standin
