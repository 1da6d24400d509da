/*
 * Reads a run file whole into memory, from a path or an open stream, and turns what goes wrong on
 * the way into a RunFileError. The parse fills the tables while a handler keeps the loans with
 * their concept codes. Once the document has ended, check_links() settles the references, and each
 * loan then gets its concept index and balances. The streaming reader shares the error helpers and
 * the wide-text check.
 */
#include "standin/run_file/run_file_reader.h"

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "standin/file_start.h"
#include "standin/run_file/run_file_document.h"
#include "standin/run_file/run_file_errors.h"
#include "standin/run_file/run_file_input.h"
#include "standin/run_file/run_file_links.h"
#include "standin/utf16_text.h"

namespace talvo::standin {

[[noreturn]] void cannot_read(std::string_view display_name, std::string reason) {
    if (!reason.empty()) {
        // tolower() is undefined for a negative char, hence the cast. "Is a directory" for
        // run.json ends up as "run.json: cannot read: is a directory".
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    }
    throw RunFileError(std::string{display_name} + ": cannot read: " + reason);
}

[[noreturn]] void unusable(std::string_view display_name, const RunFileProblem& problem) {
    throw RunFileError(std::string{display_name} + ": " + problem.place + ": " + problem.what);
}

void refuse_wide_text(const std::string& path) {
    const std::string_view encoding = wide_text_encoding(first_bytes(path, 4));
    if (encoding.empty()) return;
    throw RunFileError{path + ": " +
                       wide_text_error(encoding, "the run file", "a Windows shell writes")};
}

std::string reason_of(int error) {
    return error != 0 ? std::generic_category().message(error) : "cannot be opened";
}

namespace {

// Keeps every loan and its "concept", for a run read whole.
class KeptLoans final : public LoanHandler {
public:
    bool loan(Loan& loan, std::string_view concept_code) override {
        loans.push_back(loan);
        // The codes are looked up only after the parse has ended, so the text is copied rather
        // than the view kept.
        concepts.emplace_back(concept_code);
        return true;
    }
    std::vector<Loan> loans;
    std::vector<std::string> concepts;
};

struct WholeRun {
    ParsedRunFile parsed;
    std::vector<Loan> loans;
};

WholeRun read_whole(std::string_view display_name, std::istream& in) {
    WholeRun run;
    KeptLoans kept;
    RunFileInput input{in};
    const DocumentOutcome outcome = parse_run_document(input, run.parsed, kept);
    // A read that failed midway leaves a document that only looks cut short.
    if (!outcome.read_error.empty()) cannot_read(display_name, outcome.read_error);
    if (outcome.problem) unusable(display_name, *outcome.problem);
    // Holds a reference to the concepts, so run.parsed.data must not be moved while `codes` is in
    // use.
    const ConceptCodes codes{run.parsed.data.concepts};
    // Must come before the loop: it indexes the balances for of_loan() and refuses a loan whose
    // code names no concept, which is why find() is dereferenced unchecked below.
    if (auto problem = check_links(codes, run.parsed.balances, run.parsed.loan_concepts))
        unusable(display_name, *problem);
    BalanceTable::Cursor balances_at;
    for (std::size_t i = 0; i < kept.loans.size(); ++i) {
        Loan& loan = kept.loans[i];
        loan.concept_index = *codes.find(kept.concepts[i]);
        run.parsed.balances.of_loan(records::get(loan.record, records::MSP_PRESTAMO), loan.balances,
                                    balances_at);
    }
    run.loans = std::move(kept.loans);
    return run;
}

WholeRun read_whole(const std::string& path) {
    if (path == "-") return read_whole(kStandardInputName, std::cin);
    std::error_code status_error;
    if (std::filesystem::is_directory(path, status_error)) cannot_read(path, reason_of(EISDIR));
    refuse_wide_text(path);
    // Cleared so that an open that fails without setting errno reads "cannot be opened", not the
    // reason of some earlier failure.
    errno = 0;
    std::ifstream file{path, std::ios::binary};
    if (!file) cannot_read(path, reason_of(errno));
    return read_whole(path, file);
}

RunFile run_of(WholeRun&& whole) {
    return {std::move(whole.parsed.data), std::move(whole.loans)};
}

}  // namespace

RunFile read_run_file(std::string_view display_name, std::istream& in) {
    return run_of(read_whole(display_name, in));
}

RunFile read_run_file(const std::string& path) {
    return run_of(read_whole(path));
}

bool RunFileLoanSource::next(Loan& loan) {
    // At the end `loan` is left as it was, and further calls keep returning false.
    if (next_ >= loans_.size()) return false;
    loan = std::move(loans_[next_++]);
    return true;
}

}  // namespace talvo::standin
