#include "standin/output/report.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "standin/output/utf8_text.h"
#include "talvo/core.h"

namespace talvo::standin {
namespace {

enum class Align : std::uint8_t { Left, Right };

// A table whose cells are line texts (utf8_text.h), and lines that span it.
class Table {
public:
    // One or more rows of titles, the first with each column's alignment,
    // then a rule under each column as long as its longest title.
    explicit Table(std::vector<std::pair<std::string, Align>> header,
                   std::vector<std::vector<std::string>> more_titles = {}) {
        std::vector<std::string> titles;
        for (auto& [title, align] : header) {
            aligns_.push_back(align);
            titles.push_back(std::move(title));
        }
        widths_.assign(aligns_.size(), 0);
        more_titles.insert(more_titles.begin(), std::move(titles));
        std::vector<std::size_t> longest(aligns_.size(), 0);
        for (std::vector<std::string>& row : more_titles) {
            for (std::size_t i = 0; i < row.size(); ++i) {
                longest[i] = std::max(longest[i], character_count(row[i]));
            }
            add(std::move(row));
        }
        add_rule(longest);
        rule_ = std::move(longest);
    }

    // The rule under the titles, again.
    void add_rule() { add_rule(rule_); }

    // A row of one cell per column.
    void add(std::vector<std::string> cells) {
        measure(cells);
        rows_.push_back({std::move(cells), false});
    }

    // A row's cells taken into the widths only, for a row written by
    // write_row() once every row has been measured.
    void measure(const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            widths_[i] = std::max(widths_[i], character_count(cells[i]));
        }
    }

    // A line written as it is, taking no part in the widths.
    void add_spanning(std::string line) { rows_.push_back({{std::move(line)}, true}); }

    // Each line after `indent`.
    void write(std::ostream& out, std::string_view indent = {}) const {
        for (const Row& row : rows_) {
            if (row.spanning) {
                write_spanning(row.cells.front(), out, indent);
            } else {
                write_row(row.cells, out, indent);
            }
        }
    }

    void write_row(const std::vector<std::string>& cells, std::ostream& out,
                   std::string_view indent = {}) const {
        std::string& line = line_;
        line.assign(indent);
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) line += "  ";
            const std::size_t pad = widths_[i] - character_count(cells[i]);
            if (aligns_[i] == Align::Right) line.append(pad, ' ');
            line += cells[i];
            if (aligns_[i] == Align::Left) line.append(pad, ' ');
        }
        end_line(out);
    }

    void write_spanning(std::string_view text, std::ostream& out,
                        std::string_view indent = {}) const {
        line_.assign(indent);
        line_ += text;
        end_line(out);
    }

private:
    struct Row {
        std::vector<std::string> cells;
        bool spanning;
    };

    void end_line(std::ostream& out) const {
        line_.erase(line_.find_last_not_of(' ') + 1);
        line_.push_back('\n');
        out << line_;
    }

    void add_rule(const std::vector<std::size_t>& lengths) {
        std::vector<std::string> rules;
        for (const std::size_t length : lengths) rules.emplace_back(length, '-');
        add(std::move(rules));
    }

    std::vector<Align> aligns_;
    std::vector<std::size_t> widths_;
    std::vector<std::size_t> rule_;
    std::vector<Row> rows_;
    mutable std::string line_;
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

Table loan_table() {
    return Table{{{"Loan", Align::Left},
                  {"Employee", Align::Left},
                  {"Concept", Align::Left},
                  {"Amount", Align::Right},
                  {"Interest up to", Align::Left},
                  {"Interest every", Align::Right}},
                 {{"", "", "", "", "MSP:F_Ult_Int", "MSP:Per_I days"}}};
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

void write_summary(const ReportTotals& totals, std::size_t calls, std::ostream& out) {
    out << '\n';
    Table table{{{"Concept", Align::Left}, {"Postings", Align::Right}, {"Total", Align::Right}}};
    for (const ReportTotals::Total& total : totals.totals) {
        table.add({line_text(total.concept_code), std::to_string(total.entries),
                   real_text(total.amount)});
    }
    table.add_rule();
    table.add({"All", std::to_string(totals.entries), real_text(totals.grand_total)});
    table.write(out);
    out << "\nLoans settled  " << calls << '\n';
}

std::string period_text(const RunData& data) {
    const std::string start = date_text(records::get(data.period, records::CPR_F_Ini));
    const std::string end = date_text(records::get(data.period, records::CPR_F_Fin));
    return (start.empty() ? "(no date)" : start) + " to " + (end.empty() ? "(no date)" : end);
}

std::string payroll_type_text(const RunData& data) {
    const PayrollTypeBuffer& type = data.payroll_type;
    return real_text(records::get(type, records::TNM_Dias)) + " days, charge factor " +
           real_text(records::get(type, records::TNM_Fct_Num)) + " / " +
           real_text(records::get(type, records::TNM_Fct_Den));
}

void write_context(std::size_t calls, const ReportContext& context, std::ostream& out) {
    const auto coded = [](const std::string& code, const std::string& text) {
        return code.empty() ? text : line_text(code) + ": " + text;
    };
    const auto line = [&out](std::string_view label, const std::string& text) {
        out << label << std::string(14 - label.size(), ' ') << text << '\n';
    };
    line("Source", line_text(context.source));
    if (context.data != nullptr) {
        const RunData& data = *context.data;
        line("Period",
             coded(context.period_code, period_text(data)) + "  (CPR:F_Ini to CPR:F_Fin)");
        line("Year, month",
             line_text(data.glo_ano) + " " + line_text(data.glo_mes) + "  (GLO:ANO, GLO:MES)");
        line("Payroll type", coded(context.payroll_type_code, payroll_type_text(data)) +
                                 "  (TNM:Dias, TNM:Fct_Num / TNM:Fct_Den)");
    }
    line("Loans", std::to_string(calls));
    out << '\n';
}

}  // namespace

void ReportTotals::count(const EntryBuffer& entry) {
    const std::string_view concept_code = concept_of(entry);
    auto found = position.find(std::string{concept_code});
    if (found == position.end()) {
        found = position.emplace(concept_code, totals.size()).first;
        totals.push_back({std::string{concept_code}, 0, 0.0});
    }
    Total& total = totals[found->second];
    const double amount = records::get(entry, records::TAB_N_Valor);
    ++total.entries;
    total.amount += amount;
    grand_total += amount;
    ++entries;
}

struct ReportWriter::Loans {
    Table table = loan_table();
};

ReportWriter::ReportWriter() : loans_(std::make_unique<Loans>()) {}
ReportWriter::~ReportWriter() = default;

void ReportWriter::measure(const CallResult& call) {
    rows_of(
        call, cells_, [&](const std::vector<std::string>& cells) { loans_->table.measure(cells); },
        [](const std::string&) {});
    ++calls_;
}

void ReportWriter::count(const EntryBuffer& entry) {
    totals_.count(entry);
}

void ReportWriter::write_header(const ReportContext* context, std::ostream& out) const {
    if (context != nullptr) write_context(calls_, *context, out);
    loans_->table.write(out);
}

void ReportWriter::write_call(const CallResult& call, std::ostream& out) const {
    rows_of(
        call, cells_,
        [&](const std::vector<std::string>& cells) { loans_->table.write_row(cells, out); },
        [&](const std::string& line) { loans_->table.write_spanning(line, out); });
}

void ReportWriter::write_summary(std::ostream& out) const {
    standin::write_summary(totals_, calls_, out);
}

namespace {

void write_whole(const RunResult& result, const ReportContext* context, std::ostream& out) {
    ReportWriter writer;
    for (const CallResult& call : result.calls) writer.measure(call);
    for (const EntryBuffer& entry : result.queue) writer.count(entry);
    writer.write_header(context, out);
    for (const CallResult& call : result.calls) writer.write_call(call, out);
    writer.write_summary(out);
}

}  // namespace

void write_report(const RunResult& result, std::ostream& out) {
    write_whole(result, nullptr, out);
}

namespace {

std::string field_text(const FieldValue& field) {
    return std::visit(
        [](const auto& value) -> std::string {
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, std::string>) {
                return "\"" + line_text(value) + "\"";
            } else if constexpr (std::is_same_v<Value, double>) {
                return real_text(value);
            } else if constexpr (std::is_same_v<Value, std::int32_t>) {
                return std::to_string(value);
            } else {
                const std::string text = date_text(value);
                return text.empty() ? "(no date)" : text;
            }
        },
        field.value);
}

void write_fields(const records::RecordSpec& record, const unsigned char* buffer,
                  std::ostream& out) {
    out << record.name << " as positioned\n";
    Table table{{{"Field", Align::Left}, {"Value", Align::Left}}};
    for (const FieldValue& field : fields_of(record, buffer)) {
        table.add({std::string{field.name}, field_text(field)});
    }
    table.write(out, "  ");
}

std::string service_name(Service service) {
    switch (service) {
        case Service::LEERVSV:
            return "LEERVSV";
        case Service::VARCPTGEN:
            return "VARCPTGEN";
        case Service::O_SLDMSP:
            return "O_SLDMSP";
    }
    return "?";
}

std::string argument_text(const ServiceArg& arg) {
    if (const auto* text = std::get_if<std::string>(&arg)) return "\"" + line_text(*text) + "\"";
    if (const auto* option = std::get_if<std::uint8_t>(&arg)) return std::to_string(*option);
    return "omitted";
}

std::string answer_text(const ServiceCall& call) {
    if (const auto* text = std::get_if<std::string>(&call.result)) {
        return "\"" + line_text(*text) + "\"";
    }
    return real_text(std::get<double>(call.result));
}

void write_postings(const std::vector<EntryBuffer>& postings, std::ostream& out) {
    if (postings.empty()) {
        out << "  (none)\n";
        return;
    }
    Table table{{{"Concept", Align::Left}, {"Amount", Align::Right}}};
    for (const EntryBuffer& entry : postings) {
        table.add(
            {line_text(concept_of(entry)), real_text(records::get(entry, records::TAB_N_Valor))});
    }
    table.write(out, "  ");
}

}  // namespace

void write_explanation(const LoanExplanation& explained, std::ostream& out) {
    const CallResult& normal = explained.normal;
    out << "Loan " << line_text(normal.prestamo) << " of employee " << line_text(normal.empleado)
        << " (loan " << normal.index + 1 << " of the run)\n\n";
    write_fields(records::kLoanRecord, explained.loan.data(), out);
    out << '\n';
    write_fields(records::kConceptRecord, explained.concept_record.data(), out);
    out << "\nService calls, as the run answers them\n";
    for (const ServiceCall& call : normal.services) {
        std::string line = "  " + service_name(call.service) + "(";
        for (std::size_t i = 0; i < call.args.size(); ++i) {
            if (i > 0) line += ", ";
            line += argument_text(call.args[i]);
        }
        out << line << ") = " << answer_text(call) << '\n';
    }
    out << "\nTrace lines, with";
    const char* separator = " ";
    for (const std::string_view name : trace_setting_names()) {
        out << separator << name;
        separator = ", ";
    }
    out << " answered 1\n";
    for (const std::string& line : explained.traced.trace) out << "  " << line_text(line) << '\n';
    if (explained.traced.trace.empty()) out << "  (none)\n";
    out << "\nPostings\n";
    write_postings(explained.traced.postings, out);
    if (explained.postings_equal) {
        out << "  the same as the run posted\n";
    } else {
        out << "  NOT the same as the run posted:\n";
        write_postings(explained.posted, out);
    }
    const std::string left = date_text(normal.f_ult_int);
    out << "\nLoan fields as the call left them\n  MSP:F_Ult_Int  "
        << (left.empty() ? "(no date)" : left) << "\n  MSP:Per_I      " << normal.per_i << '\n';
}

void write_report(const RunResult& result, const ReportContext& context, std::ostream& out) {
    write_whole(result, &context, out);
}

}  // namespace talvo::standin
