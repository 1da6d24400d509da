#include "standin/output/report.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "standin/output/utf8_text.h"
#include "talvo/core.h"

namespace talvo::standin {
namespace {

enum class Align : std::uint8_t { Left, Right };

// A table whose cells are line texts (utf8_text.h), and lines that span it.
class Table {
public:
    explicit Table(std::vector<std::pair<std::string, Align>> header) {
        std::vector<std::string> titles, rules;
        for (auto& [title, align] : header) {
            aligns_.push_back(align);
            rules.emplace_back(title.size(), '-');
            titles.push_back(std::move(title));
        }
        widths_.assign(aligns_.size(), 0);
        add(std::move(titles));
        add(std::move(rules));
    }

    // A row of one cell per column.
    void add(std::vector<std::string> cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            widths_[i] = std::max(widths_[i], character_count(cells[i]));
        }
        rows_.push_back({std::move(cells), false});
    }

    // A line written as it is, taking no part in the widths.
    void add_spanning(std::string line) { rows_.push_back({{std::move(line)}, true}); }

    void write(std::ostream& out) const {
        std::string line;
        for (const Row& row : rows_) {
            line.clear();
            if (row.spanning) {
                line = row.cells.front();
            } else {
                for (std::size_t i = 0; i < row.cells.size(); ++i) {
                    if (i > 0) line += "  ";
                    const std::size_t pad = widths_[i] - character_count(row.cells[i]);
                    if (aligns_[i] == Align::Right) line.append(pad, ' ');
                    line += row.cells[i];
                    if (aligns_[i] == Align::Left) line.append(pad, ' ');
                }
            }
            line.erase(line.find_last_not_of(' ') + 1);
            line.push_back('\n');
            out << line;
        }
    }

private:
    struct Row {
        std::vector<std::string> cells;
        bool spanning;
    };

    std::vector<Align> aligns_;
    std::vector<std::size_t> widths_;
    std::vector<Row> rows_;
};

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

void write_loans(const RunResult& result, std::ostream& out) {
    Table table{{{"Loan", Align::Left},
                 {"Employee", Align::Left},
                 {"Concept", Align::Left},
                 {"Amount", Align::Right},
                 {"MSP:F_Ult_Int", Align::Left},
                 {"MSP:Per_I", Align::Right}}};
    for (const CallResult& call : result.calls) {
        std::vector<std::string> first{line_text(call.prestamo),  line_text(call.empleado),  "", "",
                                       date_text(call.f_ult_int), std::to_string(call.per_i)};
        if (!call.postings.empty()) {
            first[2] = line_text(concept_of(call.postings.front()));
            first[3] = real_text(records::get(call.postings.front(), records::TAB_N_Valor));
        }
        table.add(std::move(first));
        for (std::size_t i = 1; i < call.postings.size(); ++i) {
            const EntryBuffer& entry = call.postings[i];
            table.add({"", "", line_text(concept_of(entry)),
                       real_text(records::get(entry, records::TAB_N_Valor)), "", ""});
        }
        for (const std::string& trace : call.trace)
            table.add_spanning("  trace:" + line_text(trace));
    }
    table.write(out);
}

void write_summary(const RunResult& result, std::ostream& out) {
    out << "\nLoans settled   " << result.calls.size() << "\nEntries queued  "
        << result.queue.size() << "\n\n";
    struct Total {
        std::string_view concept_code;
        std::size_t entries;
        double amount;
    };
    std::vector<Total> totals;
    std::unordered_map<std::string_view, std::size_t> position;
    for (const EntryBuffer& entry : result.queue) {
        const std::string_view concept_code = concept_of(entry);
        const auto [found, added] = position.try_emplace(concept_code, totals.size());
        if (added) totals.push_back({concept_code, 0, 0.0});
        Total& total = totals[found->second];
        ++total.entries;
        total.amount += records::get(entry, records::TAB_N_Valor);
    }
    Table table{{{"Concept", Align::Left}, {"Entries", Align::Right}, {"Total", Align::Right}}};
    for (const Total& total : totals) {
        table.add({line_text(total.concept_code), std::to_string(total.entries),
                   real_text(total.amount)});
    }
    table.write(out);
}

}  // namespace

void write_report(const RunResult& result, std::ostream& out) {
    write_loans(result, out);
    write_summary(result, out);
}

}  // namespace talvo::standin
