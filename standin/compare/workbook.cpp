/*
 * Builds the whole workbook in an anonymous memory file and copies it to the caller's stream once
 * it is closed without error, so a failure while building leaves that stream untouched.
 * write_compare_workbook drives it: the writers run one after another, each filling its cells
 * through a Sheet that keeps the current row and column, while VarianceSheets opens a further
 * Sheet when one is full. Cells go left to right and rows top to bottom, because the library has
 * let go of earlier rows by then. Failures surface as WorkbookError, except those of the output
 * stream, which are left to its state.
 */
#include "standin/compare/workbook.h"

#include <sys/mman.h>
#include <unistd.h>

#include <xlsxwriter.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "standin/compare/diagnosis.h"
#include "standin/output/utf8_text.h"

namespace talvo::standin::compare {
namespace {

std::string library_failure(lxw_error error) {
    if (error == LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED) {
        return "a text is longer than a cell holds (32,767 characters)";
    }
    return "the spreadsheet library failed (error " + std::to_string(static_cast<int>(error)) + ")";
}

// The library writes to a file name only: an anonymous file in memory,
// named through /proc, is copied to `out` once complete, and leaves nothing
// behind whatever ends the process.
class MemoryFile {
public:
    // When this throws, the destructor does not run, so close() is never given a negative
    // descriptor. MFD_CLOEXEC keeps the descriptor out of any program the process executes.
    MemoryFile() : fd_(memfd_create("talvo-workbook", MFD_CLOEXEC)) {
        if (fd_ < 0) {
            throw WorkbookError{std::string{"cannot write: no file in memory to build it in: "} +
                                std::strerror(errno)};
        }
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Opening this name gives a second open file on the same memory, so what the library writes
    // there can be read through fd_. The name works only while fd_ is open, so this object must
    // outlive the Workbook built on it.
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

    void copy_to(std::ostream& out) const {
        std::array<char, 1 << 16> buffer{};
        off_t offset = 0;
        for (;;) {
            // pread takes its own offset, so the copy starts at byte 0 wherever the descriptor
            // stands, and a read interrupted by a signal is simply repeated at the same offset.
            const ssize_t got = ::pread(fd_, buffer.data(), buffer.size(), offset);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                throw WorkbookError{std::string{"cannot write: reading it back: "} +
                                    std::strerror(errno)};
            }
            if (got == 0) return;
            out.write(buffer.data(), static_cast<std::streamsize>(got));
            if (!out) return;  // the caller names what failed
            offset += got;
        }
    }

private:
    int fd_;
};

class Workbook {
public:
    explicit Workbook(const std::string& path) {
        lxw_workbook_options options{};
        // In this mode a row is flushed once a later one is begun and can't be changed afterwards,
        // so code using a Sheet must finish each row before moving on.
        options.constant_memory = LXW_TRUE;  // rows go out as written: 100,000s of them
        book_ = workbook_new_opt(path.c_str(), &options);
        if (book_ == nullptr)
            throw WorkbookError{"cannot write: the workbook could not be started"};
    }
    ~Workbook() {
        // Reached with a book only when close() was not called, as when a writer threw.
        // workbook_close is also what frees the library's memory, so it is called here and its
        // result ignored.
        if (book_ != nullptr) workbook_close(book_);  // on an error: freed, the file unused
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    lxw_worksheet* add_sheet(const std::string& name) {
        lxw_worksheet* sheet = workbook_add_worksheet(book_, name.c_str());
        if (sheet == nullptr) throw WorkbookError{"sheet " + name + " could not be added"};
        return sheet;
    }

    // The parts are written out now, to temporary files and the archive:
    // a full disk or a file-size limit is met here, and errno tells which.
    void close() {
        // Cleared first so that a value left by some earlier call is not reported as the cause,
        // and read straight after the close, before anything else can change it.
        errno = 0;
        const lxw_error error = workbook_close(book_);
        const int cause = errno;
        // workbook_close frees the book even when it fails, so the pointer is dropped before the
        // throw; otherwise the destructor would close it a second time.
        book_ = nullptr;
        if (error == LXW_NO_ERROR) return;
        throw WorkbookError{cause != 0 ? std::string{"cannot write: "} + std::strerror(cause)
                                       : "cannot write: " + library_failure(error)};
    }

private:
    lxw_workbook* book_ = nullptr;
};

// One worksheet written row by row, every cell checked.
class Sheet {
public:
    // name_ must stay declared before sheet_: members are initialised in that order, and add_sheet
    // reads name_ after the argument has been moved into it. The header takes row 0, and its
    // length fixes the width that add_filter covers.
    Sheet(Workbook& book, std::string name, const std::vector<std::string_view>& header)
        : name_(std::move(name)), sheet_(book.add_sheet(name_)) {
        columns_ = static_cast<lxw_col_t>(header.size());
        for (std::size_t c = 0; c < header.size(); ++c) text(header[c]);
        worksheet_freeze_panes(sheet_, 1, 0);
        next_row();
    }

    // Between rows this is also the number of rows written, the header included: 1 for a new
    // sheet, 4 after three data rows.
    std::size_t row() const noexcept { return row_; }

    void text(std::string_view value) {
        // An empty value writes no cell but still moves one column on, which keeps later values
        // under their headings.
        if (!value.empty()) {
            text_.clear();
            append_valid_utf8(text_, value);
            // Checked before column_ moves on, so an error names the cell that was refused. text_
            // is a member so that its storage is reused from cell to cell.
            check(worksheet_write_string(sheet_, cell_row(), column_, text_.c_str(), nullptr));
        }
        ++column_;
    }
    void number(double value) {
        check(worksheet_write_number(sheet_, cell_row(), column_, value, nullptr));
        ++column_;
    }
    void amount(const Decimal& value) { number(value.to_double()); }
    void amount(const std::optional<Decimal>& value) {
        if (value) {
            amount(*value);
        } else {
            ++column_;  // that side has none: an empty cell
        }
    }
    void count(std::int64_t value) { number(static_cast<double>(value)); }
    void blank() { ++column_; }

    void next_row() {
        ++row_;
        column_ = 0;
    }

    // The filter over the header and every row written.
    void add_filter() {
        // After next_row() the current row is still empty, so the last written one is the row
        // before: with a header and three rows, row_ is 4 and the filter ends at index 3. In the
        // middle of a row, that row is included.
        check(worksheet_autofilter(sheet_, 0, 0, cell_row() - (column_ == 0 ? 1 : 0),
                                   static_cast<lxw_col_t>(columns_ - 1)));
    }

private:
    lxw_row_t cell_row() const {
        // Guards the narrowing to the library's row type only. The worksheet's own, much lower
        // limit is enforced by the library, whose error reaches check().
        if (row_ >= std::numeric_limits<lxw_row_t>::max()) {
            throw WorkbookError{"sheet " + name_ + " past its rows"};
        }
        return static_cast<lxw_row_t>(row_);
    }
    void check(lxw_error error) const {
        if (error == LXW_NO_ERROR) return;
        // Rows and columns count from 0 here and from 1 in the message: row_ 3 and column_ 8 are
        // reported as row 4, column 9.
        throw WorkbookError{"sheet " + name_ + ", row " + std::to_string(row_ + 1) + ", column " +
                            std::to_string(column_ + 1) + ": " + library_failure(error)};
    }

    std::string name_;
    lxw_worksheet* sheet_;
    lxw_col_t columns_ = 0;
    std::size_t row_ = 0;  // from 0, the header
    lxw_col_t column_ = 0;
    std::string text_;
};

// What was compared: each side with its facts, the files the options name,
// every option (marked given or default) and the program.
std::vector<std::array<std::string, 3>> summary_rows(const ComparedSources& sources) {
    std::vector<std::array<std::string, 3>> rows;
    const auto known = [](const std::string& text) {
        return text.empty() ? std::string{"not known"} : text;
    };
    // The pairs hold pointers so that neither side is copied. Both sides give the same five rows
    // in the same order, told apart by the prefix.
    for (const auto& [name, side] :
         {std::pair{"ours", &sources.ours}, std::pair{"reference", &sources.reference}}) {
        const std::string prefix = std::string{name} + " ";
        rows.push_back({name, side->description, ""});
        rows.push_back({prefix + "period", known(period_description(side->facts)), ""});
        rows.push_back({prefix + "payroll type", known(side->facts.payroll_type), ""});
        rows.push_back({prefix + "module", known(side->facts.module_hash), ""});
        rows.push_back(
            {prefix + "sha256", side->facts.sha256.value_or(std::string{kNotHashed}), ""});
    }
    for (const FileRead& file : sources.files)
        rows.push_back({file.name + " sha256", file.sha256, ""});
    for (const OptionSetting& option : sources.options) {
        rows.push_back({option.name, option.value, option.given ? "given" : "default"});
    }
    rows.push_back({"program", sources.program, ""});
    return rows;
}

// Two tables share this sheet, the sources and then the tallies per class, so it gets no filter.
void write_summary(Workbook& book, const Comparison& comparison) {
    Sheet sheet{book, "Summary", {"what", "value", "option"}};
    for (const auto& row : summary_rows(comparison.sources)) {
        for (const std::string& cell : row) {
            if (cell.empty()) {
                sheet.blank();
            } else {
                sheet.text(cell);
            }
        }
        sheet.next_row();
    }
    // The loop has already moved past its last row, so this leaves one empty row between the two
    // tables.
    sheet.next_row();
    for (const std::string_view heading :
         {"class", "open", "open amount", "accepted", "accepted amount"}) {
        sheet.text(heading);
    }
    sheet.next_row();
    for (std::size_t k = 0; k < kClasses; ++k) {
        const ClassTally& tally = comparison.classes[k];
        // The index doubles as the enum value, so comparison.classes must stay in the order of
        // VarianceClass.
        sheet.text(class_name(static_cast<VarianceClass>(k)));
        sheet.count(tally.open.count);
        sheet.amount(tally.open.amount);
        sheet.count(tally.accepted.count);
        sheet.amount(tally.accepted.amount);
        sheet.next_row();
    }
}

void write_concepts(Workbook& book, const Comparison& comparison) {
    Sheet sheet{book, "Concepts", {"concept", "ours", "reference", "difference"}};
    for (const ConceptTotal& total : comparison.concepts) {
        sheet.text(total.concept_code);
        sheet.amount(total.ours);
        sheet.amount(total.reference);
        sheet.amount(total.difference);
        sheet.next_row();
    }
    sheet.add_filter();
}

// The variance rows, a new sheet each time one is full.
class VarianceSheets {
public:
    // sheet_rows counts the header too: with 2, each sheet takes one variance row.
    VarianceSheets(Workbook& book, std::size_t sheet_rows) : book_(book), rows_(sheet_rows) {}

    // The concept and amounts are passed apart from `v` because a whole-loan variance is written
    // once per part. The cells must keep the order of the header in start_sheet().
    void row(const Variance& v, std::string_view concept_code, const std::optional<Decimal>& ours,
             const std::optional<Decimal>& reference, const Decimal& difference) {
        if (!sheet_ || sheet_->row() >= rows_) start_sheet();
        Sheet& sheet = *sheet_;
        const VarianceDetails& details = v.details();
        sheet.text(v.loan);
        sheet.text(v.employee);
        sheet.text(concept_code);
        sheet.amount(ours);
        sheet.amount(reference);
        sheet.amount(difference);
        sheet.text(class_name(v.klass));
        sheet.text(v.accepted ? "yes" : "no");
        sheet.text(details.reason);
        sheet.text(details.approved_by);
        sheet.text(details.approved_on);
        sheet.amount(details.accepted_for);
        sheet.text(details.reference_employee);
        sheet.text(details.diagnosis ? diagnosis_text(*details.diagnosis) : std::string{});
        sheet.next_row();
    }

    void finish() {
        if (!sheet_) start_sheet();  // none: the header alone says so
        sheet_->add_filter();
    }

private:
    void start_sheet() {
        // The filter needs the last row, so the full sheet gets it now, before emplace() replaces
        // the Sheet. The worksheet itself belongs to the book and stays.
        if (sheet_) sheet_->add_filter();
        ++sheets_;
        sheet_.emplace(book_, sheets_ == 1 ? "Variances" : "Variances " + std::to_string(sheets_),
                       std::vector<std::string_view>{
                           "loan", "employee", "concept", "ours", "reference", "difference",
                           "class", "accepted", "reason", "approved_by", "approved_on",
                           "accepted_for", "reference_employee", "diagnosis"});
    }

    Workbook& book_;
    std::size_t rows_;
    std::size_t sheets_ = 0;
    std::optional<Sheet> sheet_;
};

void write_variances(Workbook& book, const Comparison& comparison, std::size_t sheet_rows) {
    VarianceSheets sheets{book, sheet_rows};
    for (const Variance& v : comparison.variances) {
        if (!v.whole_loan()) {
            sheets.row(v, v.concept_code, v.ours, v.reference, v.difference);
            continue;
        }
        // A loan one side lacks: a row per concept, as the variance CSV gives it.
        for (const Part& part : v.details().parts) {
            // The side that has the loan gets the amount, the other an empty cell, and the
            // difference is ours less reference: a part of 100 gives 100 when only we have the
            // loan, -100 when only the reference has it. The reason, approval and diagnosis repeat
            // on each of these rows.
            if (v.ours) {
                sheets.row(v, part.concept_code, part.amount, std::nullopt, part.amount);
            } else {
                sheets.row(v, part.concept_code, std::nullopt, part.amount, part.amount.negated());
            }
        }
    }
    sheets.finish();
}

// The entries are written as given, whether or not they matched a variance, and stay on one sheet:
// sheet_rows splits only the variances.
void write_accepted(Workbook& book, const std::vector<AcceptedEntry>& accepted) {
    Sheet sheet{book,
                "Accepted",
                {"line", "loan", "concept", "reason", "difference", "approved_by", "approved_on"}};
    for (const AcceptedEntry& entry : accepted) {
        sheet.count(entry.line);
        sheet.text(entry.loan);
        sheet.text(entry.concept_code);
        sheet.text(entry.reason);
        sheet.amount(entry.difference);
        sheet.text(entry.approved_by);
        sheet.text(entry.approved_on);
        sheet.next_row();
    }
    sheet.add_filter();
}

}  // namespace

void write_compare_workbook(const Comparison& comparison, const WorkbookContents& contents,
                            std::ostream& out) {
    // With a limit of 1 a new sheet would count as full with its header alone, leaving no room for
    // a variance.
    if (contents.sheet_rows < 2) throw WorkbookError{"a sheet holds its header and at least a row"};
    // Declared outside the block so that it outlives the Workbook, whose destructor may still
    // write to its path when a writer throws.
    const MemoryFile file;
    {
        Workbook book{file.path()};
        write_summary(book, comparison);
        write_concepts(book, comparison);
        write_variances(book, comparison, contents.sheet_rows);
        write_accepted(book, contents.accepted);
        // Closed explicitly because the destructor discards the library's error; the copy below
        // must not start unless this succeeded.
        book.close();
    }
    file.copy_to(out);
}

}  // namespace talvo::standin::compare
