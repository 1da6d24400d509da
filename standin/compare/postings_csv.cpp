/*
 * Reads the CSV files of a comparison. read_csv opens the file, and CsvReader feeds its bytes to
 * libcsv, gathers the fields of each row in one reused CsvRow and hands the row to a callback once
 * its encoding and field count are checked. The first row settles which field each asked column
 * is, so it comes before any data is read. The readers of postings, concept map, accepted
 * variances and column choices are callbacks on top of this path. Rows are delivered while the
 * file is still being read, so an error further down comes after earlier rows; those readers fill
 * local results, which the exception discards.
 */
#include "standin/compare/postings_csv.h"

#include <csv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "standin/file_start.h"
#include "standin/output/utf8_text.h"
#include "standin/run_file/run_file_values.h"
#include "standin/utf16_text.h"

namespace talvo::standin::compare {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kChunk = 1 << 20;

std::string display_name(const std::string& path) {
    return path == "-" ? "standard input" : path;
}

// A field as a message shows it: quoted, escaped as the run file's messages
// show texts (a NUL or a line end as \u0000, \n), cut short.
std::string shown(std::string_view field) {
    return quoted_text(field);
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == text.npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string lower(std::string_view text) {
    std::string out{text};
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        // ASCII bytes are stepped over one by one above; here a whole sequence is measured. A
        // length of 0 means ill-formed and has to end the loop, since i would no longer move.
        const std::size_t length = detail::well_formed_length(text.substr(i), &bad);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// No blank is a space to libcsv: a tab may be the separator, and the
// reader drops the blanks around a field itself.
int no_space(unsigned char) {
    return 0;
}

// The separator the first line holds most of, outside quotes; kNoSeparator
// when it holds none: a file of one column.
char separator_of(std::string_view first_line, const std::string& name, bool header) {
    const std::string line_is = header ? "the header" : "the first row";
    std::array<std::size_t, 3> counts{};
    constexpr std::array<char, 3> kSeparators{',', ';', '\t'};
    bool in_quotes = false;
    for (const char c : first_line) {
        // A doubled quote inside a quoted field flips the flag twice and so leaves it as it was.
        // In loan;"a,b";amount the comma is not counted: two semicolons against none, so ';' wins.
        if (c == '"') in_quotes = !in_quotes;
        if (in_quotes) continue;
        for (std::size_t k = 0; k < kSeparators.size(); ++k) {
            if (c == kSeparators[k]) ++counts[k];
        }
    }
    const auto most = std::max_element(counts.begin(), counts.end());
    if (*most == 0) return kNoSeparator;
    // A tie for the highest count is refused rather than settled by the order of kSeparators:
    // "a,b;c" has one comma and one semicolon. A tie below the highest count does not matter.
    if (std::count(counts.begin(), counts.end(), *most) > 1) {
        throw CsvError{name + ":1: cannot tell the separator: " + line_is +
                       " holds as many of two"};
    }
    return kSeparators[static_cast<std::size_t>(most - counts.begin())];
}

}  // namespace

bool formula_like(std::string_view text) {
    const std::size_t first = text.find_first_not_of('\'');
    return first != text.npos && std::string_view{"=+-@\t\r"}.find(text[first]) != text.npos;
}

namespace {

// A field as its text was before a CSV writer kept a spreadsheet from running it.
std::string_view as_written(std::string_view field) {
    // Takes off one apostrophe, and only before a formula-like rest: "'=1" gives "=1", "''=1"
    // gives "'=1", while "'abc" keeps its apostrophe. A negative number written as "'-5" therefore
    // reads as "-5".
    return !field.empty() && field.front() == '\'' && formula_like(field) ? field.substr(1) : field;
}

}  // namespace

std::string_view CsvRow::text(std::size_t i) const {
    const std::optional<std::size_t>& column = columns_[i];
    if (!column) return {};
    // Fields lie end to end in text_, so a field begins where the one before it ends. For "L-7",
    // "E1" and "250", text_ is "L-7E1250" and ends_ is 3, 5, 8; field index 2 is the bytes from 5
    // up to 8. The view points into the reused row, so a callback that keeps the text must copy
    // it.
    const std::size_t begin = *column == 0 ? 0 : ends_[*column - 1];
    return as_written(std::string_view{text_}.substr(begin, ends_[*column] - begin));
}

std::string_view CsvRow::field(std::size_t i) const {
    const std::optional<std::size_t>& column = columns_[i];
    if (!column) return {};
    const std::size_t begin = *column == 0 ? 0 : ends_[*column - 1];
    // Blanks go before the apostrophe: in " '=1 " the apostrophe comes to the front only by
    // trimming, and as_written looks for it at the first character alone.
    return as_written(trimmed(std::string_view{text_}.substr(begin, ends_[*column] - begin)));
}

void CsvRow::fail(std::size_t i, std::string_view what) const {
    throw CsvError{path_ + ":" + std::to_string(line_) + ": column " +
                   std::to_string(column_number(i)) + " (" + std::string{(*asked_)[i].name} +
                   "): " + std::string{what}};
}

// Feeds the file to libcsv a line at a time, so that each row and each
// parse error has its line; the fields of a row are gathered in a CsvRow.
class CsvReader {
public:
    CsvReader(const std::string& path, const std::vector<CsvColumn>& columns,
              const std::function<void(const CsvRow&)>& each, bool has_header, bool only_asked,
              Sha256* digest)
        : name_(display_name(path)),
          columns_(columns),
          each_(each),
          has_header_(has_header),
          only_asked_(only_asked),
          digest_(digest) {
        // Strict mode makes a misplaced quote an error, and CSV_STRICT_FINI makes csv_fini report
        // a quoted field left open at the end, which read() turns into its own message.
        if (csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI) != 0) {
            throw CsvError{name_ + ": cannot start the CSV parser"};
        }
        csv_set_space_func(&parser_, no_space);
        row_.path_ = name_;
        row_.asked_ = &columns_;
    }
    ~CsvReader() { csv_free(&parser_); }
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    void read(std::FILE* file) {
        std::vector<char> buffer(kChunk);
        bool first = true;
        for (;;) {
            const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
            if (got == 0) break;
            std::string_view chunk{buffer.data(), got};
            // The digest takes the bytes before the byte order mark is cut off, so it is that of
            // the file as stored.
            if (digest_ != nullptr) digest_->add(chunk);
            // These checks run once, before libcsv sees any byte. fread comes back short only at
            // the end or on an error, so a signature at the start of the file is whole in this
            // first chunk.
            if (first) {
                first = false;
                if (const std::string_view encoding = wide_text_encoding(chunk);
                    !encoding.empty()) {
                    throw CsvError{name_ + ": " +
                                   wide_text_error(encoding, "the file", "some systems export")};
                }
                // A database given for --map or --accepted: its header is no CSV line.
                if (chunk.substr(0, kSqliteHeader.size()) == kSqliteHeader) {
                    throw CsvError{name_ + ": an SQLite database, not a CSV file"};
                }
                if (chunk.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
                    chunk.remove_prefix(kByteOrderMark.size());
                }
                // libcsv passes over empty lines, so the separator is judged on the first line
                // that is not empty. It has to be set before feed(), as the parser starts out with
                // a comma.
                std::string_view line =
                    chunk.substr(std::min(chunk.find_first_not_of("\r\n"), chunk.size()));
                line = line.substr(0, line.find('\n'));
                row_.separator_ = separator_of(line, name_, has_header_);
                csv_set_delim(&parser_, static_cast<unsigned char>(row_.separator_));
            }
            feed(chunk);
        }
        // fread gives 0 both at the end and on an error. The error is told apart before csv_fini,
        // which would otherwise take the cut-off text for the whole file.
        if (std::ferror(file)) {
            throw CsvError{name_ + ": cannot read: " + std::generic_category().message(errno)};
        }
        // A last row with no line end reaches on_row only here, so an error it raised may be
        // waiting in pending_; that one is thrown before the parser's own state is looked at.
        const int finished = csv_fini(&parser_, on_field, on_row, this);
        if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
        if (finished != 0 || csv_error(&parser_) != CSV_SUCCESS) {
            throw CsvError{name_ + ":" + std::to_string(line_) + ": column " +
                           std::to_string(field_count() + 1) +
                           ": a quoted field is still open at the end of the file"};
        }
        if (has_header_ && (first || !have_header_)) {
            throw CsvError{name_ + ": empty: no header row"};
        }
    }

private:
    std::size_t field_count() const { return row_.ends_.size(); }

    void feed(std::string_view chunk) {
        while (!chunk.empty()) {
            // Cutting at '\n' keeps line_ in step with what libcsv has seen. A chunk may end
            // inside a line: that piece is parsed without counting a line, libcsv keeps its state,
            // and the next chunk goes on from there. Line ends inside a quoted field count too,
            // since these are lines of the file and not rows.
            const std::size_t end = chunk.find('\n');
            const std::size_t length = end == chunk.npos ? chunk.size() : end + 1;
            const std::size_t parsed =
                csv_parse(&parser_, chunk.data(), length, on_field, on_row, this);
            if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
            if (parsed != length) parse_failed();
            if (end != chunk.npos) ++line_;
            chunk.remove_prefix(length);
        }
    }

    [[noreturn]] void parse_failed() {
        const int error = csv_error(&parser_);
        std::string what = error == CSV_EPARSE
                               ? "a quote that does not open or close a quoted field"
                               : csv_strerror(error);
        throw CsvError{name_ + ":" + std::to_string(line_) + ": column " +
                       std::to_string(field_count() + 1) + ": " + what};
    }

    static void on_field(void* bytes, std::size_t size, void* self) {
        auto& reader = *static_cast<CsvReader*>(self);
        if (reader.pending_) return;
        CsvRow& row = reader.row_;
        // The row takes the line on which its first field ends, so a later quoted field running
        // over several lines does not move the number shown in messages.
        if (row.ends_.empty()) row.line_ = reader.line_;
        // A file of one column has its NUL as libcsv's separator: a NUL in a
        // line goes back into its field, which is then refused for it.
        const bool more_of_the_field = row.separator_ == kNoSeparator && !row.ends_.empty();
        if (more_of_the_field) row.text_ += kNoSeparator;
        row.text_.append(static_cast<const char*>(bytes), size);
        if (more_of_the_field) {
            row.ends_.back() = row.text_.size();
        } else {
            row.ends_.push_back(row.text_.size());
        }
    }

    static void on_row(int, void* self) {
        auto& reader = *static_cast<CsvReader*>(self);
        // A piece cut at '\n' can still hold several rows, as libcsv also ends a row at a lone CR.
        // Rows after the failed one must not reach the callback.
        if (reader.pending_) return;
        try {
            reader.end_row();
        } catch (...) {
            // Nothing may unwind through libcsv's C frames.
            reader.pending_ = std::current_exception();
        }
        reader.row_.text_.clear();
        reader.row_.ends_.clear();
    }

    std::string_view raw_field(std::size_t k) const {
        const std::size_t begin = k == 0 ? 0 : row_.ends_[k - 1];
        return std::string_view{row_.text_}.substr(begin, row_.ends_[k] - begin);
    }

    void end_row() {
        const std::size_t fields = field_count();
        for (std::size_t k = 0; k < fields; ++k) {
            if (!valid_utf8(raw_field(k))) {
                throw CsvError{name_ + ":" + std::to_string(row_.line_) + ": column " +
                               std::to_string(k + 1) + ": not UTF-8"};
            }
            // No text holds a NUL: the module's rooms end at one, and
            // neither a page nor a CSV could show it as it is.
            if (raw_field(k).find('\0') != std::string_view::npos) {
                throw CsvError{name_ + ":" + std::to_string(row_.line_) + ": column " +
                               std::to_string(k + 1) + ": holds a NUL: " + shown(raw_field(k))};
            }
        }
        if (!have_header_ && !has_header_) {
            positions(fields);
        } else if (!have_header_) {
            header(fields);
            return;
        }
        // This check is what lets CsvRow index ends_ freely: each column found was resolved to an
        // index below header_fields_, so it exists in a row of that many fields.
        if (fields != header_fields_) {
            throw CsvError{name_ + ":" + std::to_string(row_.line_) + ": " +
                           std::to_string(fields) + " fields, the " +
                           (has_header_ ? "header" : "first row") + " has " +
                           std::to_string(header_fields_)};
        }
        each_(row_);
    }

    void header(std::size_t fields) {
        have_header_ = true;
        header_fields_ = fields;
        std::vector<std::string> names;
        for (std::size_t k = 0; k < fields; ++k) names.push_back(lower(trimmed(raw_field(k))));
        row_.columns_.assign(columns_.size(), std::nullopt);
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const CsvColumn& column = columns_[i];
            const std::string heading =
                column.heading.empty() ? std::string{column.name} : column.heading;
            // "nro_prestamo" for loan", when the heading is not the field's name.
            const std::string named =
                "\"" + heading + "\"" +
                (heading == column.name ? std::string{} : " (" + std::string{column.name} + ")");
            for (std::size_t k = 0; k < names.size(); ++k) {
                if (names[k] != heading) continue;
                // The loop goes on after a match in order to find a second one, since it would be
                // unclear which of the two is meant. Repeated headings that were not asked for
                // pass here.
                if (row_.columns_[i]) {
                    throw CsvError{name_ + ":" + std::to_string(row_.line_) + ": column " +
                                   std::to_string(k + 1) + ": a second " + named + " column"};
                }
                row_.columns_[i] = k;
            }
            if (!row_.columns_[i] && column.required) {
                std::string have;
                for (const std::string& name : names)
                    have += (have.empty() ? "" : ", ") + shown(name);
                throw CsvError{name_ + ":" + std::to_string(row_.line_) + ": no " + named +
                               " column (the header has " + have + ")"};
            }
        }
        if (only_asked_) unasked_heading(names);
    }

    void unasked_heading(const std::vector<std::string>& names) const {
        for (std::size_t k = 0; k < names.size(); ++k) {
            // An optional column the file lacks holds no value and so equals no k; only headings
            // matched in header() are passed over. columns_ must therefore be filled before this
            // runs.
            if (std::find(row_.columns_.begin(), row_.columns_.end(), k) != row_.columns_.end()) {
                continue;
            }
            throw CsvError{name_ + ":" + std::to_string(row_.line_) + ": column " +
                           std::to_string(k + 1) + ": " + shown(names[k]) +
                           " is no column of this file"};
        }
    }

    // A file with no header: each column at its position, the first row's
    // fields the count of every row.
    void positions(std::size_t fields) {
        have_header_ = true;
        header_fields_ = fields;
        row_.columns_.assign(columns_.size(), std::nullopt);
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const CsvColumn& column = columns_[i];
            // Position 0 means none was chosen: an optional column is then left out, a required
            // one is an error. The others turn from counting from 1 to an index from 0, so
            // position 3 becomes index 2.
            if (column.position == 0) {
                if (!column.required) continue;
                throw CsvError{name_ + ": no position for the \"" + std::string{column.name} +
                               "\" column, which a file with no header needs"};
            }
            if (column.position > fields) {
                throw CsvError{name_ + ":" + std::to_string(row_.line_) + ": no column " +
                               std::to_string(column.position) + " (" + std::string{column.name} +
                               "): the row has " + std::to_string(fields) + " fields"};
            }
            row_.columns_[i] = column.position - 1;
        }
    }

    std::string name_;
    // These refer to read_csv's arguments, and row_.asked_ points at the same columns, so the
    // reader must not outlive that call.
    const std::vector<CsvColumn>& columns_;
    const std::function<void(const CsvRow&)>& each_;
    bool has_header_;
    bool only_asked_;
    Sha256* digest_;
    csv_parser parser_{};
    CsvRow row_;
    std::int64_t line_ = 1;
    // Also set by the first row of a file with no header, where it means that the positions are
    // settled.
    bool have_header_ = false;
    std::size_t header_fields_ = 0;
    // An exception from end_row waits here until csv_parse or csv_fini has returned, and is then
    // thrown on.
    std::exception_ptr pending_;
};

void read_csv(const std::string& path, const std::vector<CsvColumn>& columns,
              const std::function<void(const CsvRow&)>& each, bool has_header, bool only_asked,
              Sha256* digest) {
    const std::string name = display_name(path);
    std::FILE* file = stdin;
    // Stays null for standard input, so stdin is read but not closed here.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> owned{nullptr, std::fclose};
    if (path != "-") {
        std::error_code status_error;
        // On some systems a directory can be opened and fails only on reading; asking first gives
        // a clear message at once. An error of the query itself is not reported, as fopen then
        // tries the same path.
        if (std::filesystem::is_directory(path, status_error)) {
            throw CsvError{name + ": cannot read: " + std::generic_category().message(EISDIR)};
        }
        errno = 0;
        owned.reset(std::fopen(path.c_str(), "rb"));
        if (!owned) {
            throw CsvError{name + ": cannot read: " +
                           (errno != 0 ? std::generic_category().message(errno)
                                       : std::string{"cannot be opened"})};
        }
        file = owned.get();
    }
    CsvReader{path, columns, each, has_header, only_asked, digest}.read(file);
}

double csv_amount(const CsvRow& row, std::size_t i, const NumberFormat& format) {
    const std::string_view field = row.field(i);
    if (field.empty()) row.fail(i, "no amount");
    // The row's separator is handed on because, by default, it decides whether a comma may be the
    // decimal sign.
    const ExportedNumber number = read_exported_number(field, format, row.separator());
    if (!number.problem.empty()) row.fail(i, number.problem);
    return number.value;
}

// About how many rows a file holds, from the lines of its first bytes, so
// that the postings are held once rather than grown and copied.
std::size_t estimated_rows(const std::string& path) {
    if (path == "-") return 0;
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size == 0) return 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{std::fopen(path.c_str(), "rb"),
                                                         std::fclose};
    if (!file) return 0;
    std::vector<char> sample(1 << 16);
    const std::size_t got = std::fread(sample.data(), 1, sample.size(), file.get());
    const auto lines = static_cast<std::size_t>(
        std::count(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(got), '\n'));
    if (lines < 2) return 0;
    // Scales the sample to the file: 1,000 line ends in 65,536 bytes of a file of 6,553,600 make
    // 100,000 rows, then about 102,000 with the margin of 2 percent. The cap of 1e9 bounds the
    // reservation and keeps the cast in range. got cannot be 0 here, as at least two line ends
    // were counted.
    const double rows =
        static_cast<double>(size) * static_cast<double>(lines) / static_cast<double>(got);
    return static_cast<std::size_t>(std::min(rows * 1.02, 1e9)) + 16;
}

namespace {

constexpr std::array<std::string_view, 5> kPostingFields{"loan", "employee", "concept", "amount",
                                                         "period"};
// Indexes into kPostingFields, and so into the columns of the rows that for_each_posting_row hands
// on; the two orders must change together.
constexpr std::size_t kLoan = 0;
constexpr std::size_t kEmployee = 1;
constexpr std::size_t kConcept = 2;
constexpr std::size_t kAmount = 3;
constexpr std::size_t kPeriod = 4;

std::vector<CsvColumn> posting_columns(const PostingsFormat& format) {
    std::vector<CsvColumn> columns;
    for (const std::string_view field : kPostingFields) {
        // employee and period may be missing until format.columns names them: a chosen column that
        // is not found is then an error instead of reading as empty.
        CsvColumn column{field, field != "employee" && field != "period"};
        const auto chosen = format.columns.find(field);
        if (chosen != format.columns.end()) {
            column.required = true;  // named, so meant to be there
            column.heading = chosen->second.heading;
            column.position = chosen->second.position;
        }
        columns.push_back(std::move(column));
    }
    return columns;
}

}  // namespace

NameMap<ColumnChoice> read_postings_columns(const std::string& path, bool has_header) {
    NameMap<ColumnChoice> columns;
    // has_header speaks of the postings file; this one is read with a header row of its own in
    // either case.
    read_csv(path, {{"field", true}, {"column", true}}, [&](const CsvRow& row) {
        const std::string field = lower(row.field(0));
        if (std::find(kPostingFields.begin(), kPostingFields.end(), field) ==
            kPostingFields.end()) {
            row.fail(0, "not a field of a posting: " + shown(row.field(0)) +
                            " (loan, concept, amount, employee or period)");
        }
        const std::string_view column = row.field(1);
        if (column.empty()) row.fail(1, "no column");
        ColumnChoice choice;
        if (has_header) {
            choice.heading = lower(column);
        } else {
            const auto read =
                std::from_chars(column.data(), column.data() + column.size(), choice.position);
            // The whole text has to be a number of at least 1: "3x" stops short of the end, "-1"
            // does not parse, and a value too large for std::size_t sets ec.
            if (read.ec != std::errc{} || read.ptr != column.data() + column.size() ||
                choice.position == 0) {
                row.fail(1, "not a column number from 1, which a file with no header needs: " +
                                shown(column));
            }
        }
        if (!columns.try_emplace(field, std::move(choice)).second) {
            row.fail(0, shown(field) + " is given twice");
        }
    });
    return columns;
}

void for_each_posting_row(const std::string& path, const PostingsFormat& format,
                          const std::function<void(const CsvRow&)>& each, Sha256* digest) {
    // An absent column reads as empty, so filtering on one could drop every row without a word.
    // Once named in format.columns the period column is required, and its absence is an error.
    if (format.period && format.columns.find("period") == format.columns.end()) {
        throw CsvError{display_name(path) +
                       ": a reference period needs the period column named in --columns"};
    }
    read_csv(
        path, posting_columns(format),
        [&](const CsvRow& row) {
            // Rows of other periods are dropped only after end_row has checked them, so bad
            // encoding or a wrong field count in such a row still fails the file.
            if (format.period && row.field(kPeriod) != *format.period) return;
            each(row);
        },
        format.has_header, false, digest);
}

Side read_postings_csv(const std::string& path, const PostingsFormat& format) {
    Side side{SourceKind::PostingsCsv, display_name(path)};
    side.reserve(estimated_rows(path));
    const bool has_period = format.columns.find("period") != format.columns.end();
    Sha256 digest;
    for_each_posting_row(
        path, format,
        [&](const CsvRow& row) {
            // An empty loan number is one, as in a run file or a result document.
            if (row.field(kConcept).empty()) row.fail(kConcept, "no concept code");
            if (has_period) {
                if (row.field(kPeriod).empty()) row.fail(kPeriod, "no period");
                side.add_period(row.field(kPeriod), row.line());
            }
            side.add(row.field(kLoan), row.field(kEmployee), row.field(kConcept),
                     csv_amount(row, kAmount, format.numbers));
        },
        &digest);
    // Taken once the file has been read to its end; it covers the rows left out by the period
    // filter too.
    side.facts().sha256 = digest.hex();
    for (const auto& [value, line] : side.periods()) {
        if (!side.facts().period.empty()) side.facts().period += ", ";
        side.facts().period += value;
    }
    return side;
}

NameMap<std::string> read_concept_map(const std::string& path) {
    NameMap<std::string> map;
    read_csv(path, {{"reference", true}, {"ours", true}}, [&](const CsvRow& row) {
        if (row.field(0).empty()) row.fail(0, "no concept code");
        if (row.field(1).empty()) row.fail(1, "no concept code");
        const auto [at, inserted] = map.try_emplace(std::string{row.field(0)}, row.field(1));
        // The same pair given twice is let through: "A1,B1" repeated is accepted, "A1,B1" followed
        // by "A1,B2" is an error. Two reference codes may share one of ours.
        if (!inserted && at->second != row.field(1)) {
            row.fail(0, shown(row.field(0)) + " is mapped twice, to " + shown(at->second) +
                            " and " + shown(row.field(1)));
        }
    });
    return map;
}

std::vector<AcceptedEntry> read_accepted(const std::string& path) {
    std::vector<AcceptedEntry> entries;
    // The reason of each loan and concept: two reasons for one variance
    // cannot both be what explains it.
    std::map<std::pair<std::string, std::string>, std::string> reasons;
    read_csv(path,
             {{"loan", true},
              {"concept", true},
              {"reason", true},
              {"difference", false},
              {"approved_by", false},
              {"approved_on", false}},
             [&](const CsvRow& row) {
                 const auto [at, inserted] = reasons.try_emplace(
                     {std::string{row.field(0)}, std::string{row.field(1)}}, row.field(2));
                 // A repeat with the same reason passes, and is still appended below as an entry
                 // with its own line.
                 if (!inserted && at->second != row.field(2)) {
                     row.fail(0, "loan " + shown(row.field(0)) + ", concept " +
                                     shown(row.field(1)) + " is accepted twice, for " +
                                     shown(at->second) + " and " + shown(row.field(2)));
                 }
                 AcceptedEntry& entry = entries.emplace_back();
                 entry.loan = row.field(0);
                 entry.concept_code = row.field(1);
                 entry.reason = row.field(2);
                 entry.line = row.line();
                 // A missing difference column also reads as empty, so in both cases the entry's
                 // difference is not set.
                 if (!row.field(3).empty()) {
                     // The difference as the variance CSV writes it, exactly; a decimal
                     // comma where the separator is ';'.
                     std::string text{row.field(3)};
                     // In a file split at ';', "1234,5" becomes "1234.5" before it is parsed; with
                     // another separator the text is parsed as it stands.
                     if (row.separator() == ';') std::replace(text.begin(), text.end(), ',', '.');
                     entry.difference = Decimal::parse(text);
                     if (!entry.difference) row.fail(3, "not a number: " + shown(row.field(3)));
                 }
                 entry.approved_by = row.field(4);
                 entry.approved_on = row.field(5);
             });
    return entries;
}

}  // namespace talvo::standin::compare
