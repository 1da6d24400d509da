#include "standin/run_file/run_file_reader.h"

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "standin/run_file/run_file_document.h"
#include "standin/run_file/run_file_input.h"
#include "standin/run_file/run_file_links.h"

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

namespace {

ParsedRunFile read_parsed(std::string_view display_name, std::istream& in) {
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
    return parsed;
}

ParsedRunFile read_parsed(const std::string& path) {
    if (path == "-") return read_parsed(kStandardInputName, std::cin);
    std::error_code status_error;
    if (std::filesystem::is_directory(path, status_error)) cannot_read(path, reason_of(EISDIR));
    errno = 0;
    std::ifstream file{path, std::ios::binary};
    if (!file) cannot_read(path, reason_of(errno));
    return read_parsed(path, file);
}

}  // namespace

RunFile read_run_file(std::string_view display_name, std::istream& in) {
    return std::move(read_parsed(display_name, in).run);
}

RunFile read_run_file(const std::string& path) {
    return std::move(read_parsed(path).run);
}

RunFileCopy read_run_file_copy(const std::string& path) {
    ParsedRunFile parsed = read_parsed(path);
    return {std::move(parsed.run), std::move(parsed.balances)};
}

bool RunFileLoanSource::next(Loan& loan) {
    if (next_ >= loans_.size()) return false;
    loan = std::move(loans_[next_++]);
    return true;
}

}  // namespace talvo::standin
