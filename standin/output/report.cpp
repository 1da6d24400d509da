#include "standin/output/report.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "standin/output/utf8_text.h"
#include "talvo/core.h"

namespace talvo::standin {

enum class Align : std::uint8_t { Left, Right };

// A table whose cells are line texts (utf8_text.h), and lines that span it.
// Its rows are measured first, then written, so that a table of any length
// is written without being held.
class ReportTable {
public:
    explicit ReportTable(std::vector<std::pair<std::string, Align>> header) {
        for (auto& [title, align] : header) {
            aligns_.push_back(align);
            rules_.emplace_back(title.size(), '-');
            titles_.push_back(std::move(title));
        }
        widths_.assign(aligns_.size(), 0);
        measure(titles_);
        measure(rules_);
    }

    // A row of one cell per column, measured.
    void measure(const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            widths_[i] = std::max(widths_[i], character_count(cells[i]));
        }
    }

    void write_header(std::ostream& out) const {
        write_row(titles_, out);
        write_row(rules_, out);
    }

    void write_row(const std::vector<std::string>& cells, std::ostream& out) const {
        std::string& line = line_;
        line.clear();
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) line += "  ";
            const std::size_t pad = widths_[i] - character_count(cells[i]);
            if (aligns_[i] == Align::Right) line.append(pad, ' ');
            line += cells[i];
            if (aligns_[i] == Align::Left) line.append(pad, ' ');
        }
        end_line(out);
    }

    // A line written as it is, taking no part in the widths.
    void write_spanning(std::string_view text, std::ostream& out) const {
        line_.assign(text);
        end_line(out);
    }

private:
    void end_line(std::ostream& out) const {
        line_.erase(line_.find_last_not_of(' ') + 1);
        line_.push_back('\n');
        out << line_;
    }

    std::vector<Align> aligns_;
    std::vector<std::size_t> widths_;
    std::vector<std::string> titles_;
    std::vector<std::string> rules_;
    mutable std::string line_;
};

namespace {

std::string line_text(std::string_view bytes) {
    std::string text;
    append_line_text(text, bytes);
    return text;
}

std::string real_text(double value) {
    std::array<char, talvo::kRealTextMax> text;
    return {text.data(), talvo::real_text(value, text.data())};
}

std::string date_text(records::StoredDate stored) {
    std::array<char, dates::kDateTextMax> text;
    return {text.data(), dates::date_text(dates::day_number(stored), text.data())};
}

std::string_view concept_of(const EntryBuffer& entry) {
    return records::get(entry, records::TAB_N_Concepto);
}

ReportTable loan_table() {
    return ReportTable{{{"Loan", Align::Left},
                        {"Employee", Align::Left},
                        {"Concept", Align::Left},
                        {"Amount", Align::Right},
                        {"MSP:F_Ult_Int", Align::Left},
                        {"MSP:Per_I", Align::Right}}};
}

// Each row of the loan table that `call` gets, in order: `row` for the rows
// of cells, `spanning` for its trace lines.
template <typename Row, typename Spanning>
void rows_of(const CallResult& call, std::vector<std::string>& cells, Row row, Spanning spanning) {
    cells.assign({line_text(call.prestamo), line_text(call.empleado), "", "",
                  date_text(call.f_ult_int), std::to_string(call.per_i)});
    if (!call.postings.empty()) {
        cells[2] = line_text(concept_of(call.postings.front()));
        cells[3] = real_text(records::get(call.postings.front(), records::TAB_N_Valor));
    }
    row(cells);
    for (std::size_t i = 1; i < call.postings.size(); ++i) {
        const EntryBuffer& entry = call.postings[i];
        cells.assign({"", "", line_text(concept_of(entry)),
                      real_text(records::get(entry, records::TAB_N_Valor)), "", ""});
        row(cells);
    }
    for (const std::string& trace : call.trace) spanning("  trace:" + line_text(trace));
}

}  // namespace

struct ReportWriter::Totals {
    struct Total {
        std::string concept_code;
        std::size_t entries;
        double amount;
    };
    std::vector<Total> totals;
    std::unordered_map<std::string, std::size_t> position;
};

ReportWriter::ReportWriter()
    : loans_(std::make_unique<ReportTable>(loan_table())), totals_(std::make_unique<Totals>()) {}
ReportWriter::~ReportWriter() = default;

void ReportWriter::measure(const CallResult& call) {
    rows_of(
        call, cells_, [&](const std::vector<std::string>& cells) { loans_->measure(cells); },
        [](const std::string&) {});
    ++calls_;
}

void ReportWriter::count(const EntryBuffer& entry) {
    const std::string_view concept_code = concept_of(entry);
    auto found = totals_->position.find(std::string{concept_code});
    if (found == totals_->position.end()) {
        found = totals_->position.emplace(concept_code, totals_->totals.size()).first;
        totals_->totals.push_back({std::string{concept_code}, 0, 0.0});
    }
    Totals::Total& total = totals_->totals[found->second];
    ++total.entries;
    total.amount += records::get(entry, records::TAB_N_Valor);
    ++entries_;
}

void ReportWriter::write_header(std::ostream& out) const {
    loans_->write_header(out);
}

void ReportWriter::write_call(const CallResult& call, std::ostream& out) const {
    rows_of(
        call, cells_, [&](const std::vector<std::string>& cells) { loans_->write_row(cells, out); },
        [&](const std::string& line) { loans_->write_spanning(line, out); });
}

void ReportWriter::write_summary(std::ostream& out) const {
    out << "\nLoans settled   " << calls_ << "\nEntries queued  " << entries_ << "\n\n";
    ReportTable table{
        {{"Concept", Align::Left}, {"Entries", Align::Right}, {"Total", Align::Right}}};
    std::vector<std::vector<std::string>> rows;
    for (const Totals::Total& total : totals_->totals) {
        rows.push_back({line_text(total.concept_code), std::to_string(total.entries),
                        real_text(total.amount)});
        table.measure(rows.back());
    }
    table.write_header(out);
    for (const auto& row : rows) table.write_row(row, out);
}

void write_report(const RunResult& result, std::ostream& out) {
    ReportWriter writer;
    for (const CallResult& call : result.calls) writer.measure(call);
    for (const EntryBuffer& entry : result.queue) writer.count(entry);
    writer.write_header(out);
    for (const CallResult& call : result.calls) writer.write_call(call, out);
    writer.write_summary(out);
}

}  // namespace talvo::standin
