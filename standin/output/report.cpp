/*
 * Writes a run as text, either as a table of loans with totals or as a long explanation of one
 * loan. For the table, ReportWriter goes over the calls twice: measure widens the columns to fit
 * each call, then write_call prints the rows at those widths, with the header between the two
 * passes and the summary last. Both passes build their cells through make_rows into rows_, which
 * holds one call at a time. The totals come from entries handed separately to count.
 * write_explanation does not use ReportWriter and takes its text from a LoanExplanation.
 */
#include "standin/output/report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/dates.h"
#include "core/real_text.h"
#include "core/records.h"
#include "standin/output/amount_text.h"
#include "standin/output/posting_words.h"
#include "standin/output/text_table.h"
#include "standin/output/utf8_text.h"
#include "talvo/host_records.h"

namespace talvo::standin {
namespace {

std::string line_text(std::string_view bytes) {
    std::string text;
    append_line_text(text, bytes);
    return text;
}

// Each caller checks for an empty result and prints "(no date)" in its place.
std::string date_text(records::StoredDate stored) {
    std::array<char, dates::kDateTextMax> text;
    return {text.data(), dates::date_text(dates::day_number(stored), text.data())};
}

std::string_view concept_of(const EntryBuffer& entry) {
    return records::get(entry, records::TAB_N_Concepto);
}

// make_rows fills its cells in this column order, so a column added or moved here needs the same
// change there.
Table loan_table() {
    return Table{{{"Loan", Align::Left},
                  {"Employee", Align::Left},
                  {"Concept", Align::Left},
                  {"Amount", Align::Right},
                  {"Interest up to", Align::Left},
                  {"Interest every", Align::Right}},
                 {{"", "", "", "", "MSP:F_Ult_Int", "MSP:Per_I days"}}};
}

// A posted amount as a cell.
void add_amount(RowCells& cells, double value) {
    std::array<char, kRealTextMax> text;
    cells.add_ascii({text.data(), posted_amount_text(value, text.data())});
}

// `calls` is the number of loans settled, including those that posted nothing and so add to no
// line of the table.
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
        // The padding is an unsigned subtraction, so a label may have at most 14 characters;
        // "Source" gets 8 spaces.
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
    // The map holds each code's index in totals, taken before the push_back that fills that place.
    // Entries INT, PRES, INT get indexes 0, 1, 0, so totals keeps the order in which codes first
    // appear.
    const auto [found, added] = position.try_emplace(std::string{concept_code}, totals.size());
    if (added) totals.push_back({std::string{concept_code}, 0, 0.0});
    Total& total = totals[found->second];
    const double amount = records::get(entry, records::TAB_N_Valor);
    ++total.entries;
    total.amount += amount;
    // Summed on its own, entry by entry, so in floating point it can differ in the last digits
    // from the sum of the concept totals.
    grand_total += amount;
    ++entries;
}

struct ReportWriter::Loans {
    Table table = loan_table();
};

ReportWriter::ReportWriter() : loans_(std::make_unique<Loans>()) {}
// Defined here, where Loans is complete, because unique_ptr needs the full type to delete it.
ReportWriter::~ReportWriter() = default;

// The cells of each row of the loan table that `call` gets, in rows_.
void ReportWriter::make_rows(const CallResult& call) {
    // A call with no postings still gets one row, with its concept and amount empty, so that the
    // loan appears in the table.
    const std::size_t rows = std::max<std::size_t>(call.postings.size(), 1);
    // The vector only grows and its cells are reused, so rows from rows_used_ on may hold an
    // earlier call's text and must not be read.
    if (rows_.size() < rows) rows_.resize(rows);
    rows_used_ = rows;
    RowCells& first = rows_.front();
    first.clear();
    first.add_line_text(call.loan);
    first.add_line_text(call.employee);
    if (call.postings.empty()) {
        first.add_empty();
        first.add_empty();
    } else {
        first.add_line_text(concept_of(call.postings.front()));
        add_amount(first, records::get(call.postings.front(), records::TAB_N_Valor));
    }
    // Most loans of a run leave the same date: its text made once.
    static_assert(std::is_trivially_copyable_v<records::StoredDate>);
    // Comparing the stored bytes avoids converting the same date again. date_known_ covers the
    // first call, when last_date_ might match a date whose text was never made.
    if (!date_known_ || std::memcmp(call.f_ult_int.bytes.data(), last_date_.bytes.data(),
                                    sizeof last_date_.bytes) != 0) {
        std::array<char, dates::kDateTextMax> date;
        date_text_.assign(date.data(),
                          dates::date_text(dates::day_number(call.f_ult_int), date.data()));
        last_date_ = call.f_ult_int;
        date_known_ = true;
    }
    first.add_ascii(date_text_);
    std::array<char, 16> number;
    first.add_ascii(
        {number.data(),
         static_cast<std::size_t>(
             std::to_chars(number.data(), number.data() + number.size(), call.per_i).ptr -
             number.data())});
    // Further postings do not repeat the loan, employee, date or period: with three postings, rows
    // 1 and 2 fill only the concept and the amount.
    for (std::size_t i = 1; i < rows; ++i) {
        const EntryBuffer& entry = call.postings[i];
        RowCells& row = rows_[i];
        row.clear();
        row.add_empty();
        row.add_empty();
        row.add_line_text(concept_of(entry));
        add_amount(row, records::get(entry, records::TAB_N_Valor));
        row.add_empty();
        row.add_empty();
    }
}

// Takes each call once, since it also counts the loans. True means that a column became wider, so
// rows laid out before it no longer match the current widths.
bool ReportWriter::measure(const CallResult& call) {
    make_rows(call);
    bool grew = false;
    // widen stands to the left of || so that it runs for every row; the other way round, the first
    // growth would skip the rows after it.
    for (std::size_t i = 0; i < rows_used_; ++i) grew = loans_->table.widen(rows_[i]) || grew;
    ++calls_;
    return grew;
}

void ReportWriter::count(const EntryBuffer& entry) {
    totals_.count(entry);
}

// Uses the loan count and column widths reached so far, so a complete header has to wait for the
// last measure.
void ReportWriter::write_header(const ReportContext* context, std::ostream& out) const {
    if (context != nullptr) write_context(calls_, *context, out);
    loans_->table.write(out);
}

// Takes the table rows from rows_, so the last make_rows must have been for this same call; only
// the trace lines come from `call`. Appends to `text` without clearing it.
void ReportWriter::lay_out(const CallResult& call, std::string& text) const {
    for (std::size_t i = 0; i < rows_used_; ++i) loans_->table.append_row(text, rows_[i]);
    for (const std::string& trace : call.trace) {
        const std::size_t start = text.size();
        text += "  trace:";
        append_line_text(text, trace);
        Table::end_text_line(text, start);
    }
}

void ReportWriter::write_call(const CallResult& call, std::ostream& out) {
    // Built again, as rows_ may hold another call since this one was measured.
    make_rows(call);
    text_.clear();
    lay_out(call, text_);
    out << text_;
}

// A caller that needs the widths from before a later measure has to copy them, as measuring can
// change them.
const std::vector<std::size_t>& ReportWriter::widths() const noexcept {
    return loans_->table.widths();
}

void ReportWriter::relay(std::string& text, std::string_view row,
                         const std::vector<std::size_t>& from) const {
    loans_->table.append_relaid(text, row, from);
}

void ReportWriter::write_summary(std::ostream& out) const {
    // Qualified, since the member of the same name would otherwise hide the free function.
    standin::write_summary(totals_, calls_, out);
}

namespace {

void write_whole(const RunResult& result, const ReportContext* context, std::ostream& out) {
    ReportWriter writer;
    for (const CallResult& call : result.calls) writer.measure(call);
    // The summary is counted from the queue, while the loan rows show each call's own postings.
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
                // Whatever is not a string, a double or an int32 is taken as a stored date, so a
                // new kind of value needs its own branch above.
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

std::string argument_text(const ServiceArg& arg) {
    if (const auto* text = std::get_if<std::string>(&arg)) return "\"" + line_text(*text) + "\"";
    // to_string widens the byte to an int, so option 1 prints as "1" and not as a control
    // character.
    if (const auto* option = std::get_if<std::uint8_t>(&arg)) return std::to_string(*option);
    return "omitted";
}

std::string answer_text(const ServiceCall& call) {
    if (const auto* text = std::get_if<std::string>(&call.result)) {
        return "\"" + line_text(*text) + "\"";
    }
    // An answer that is not a string has to be a double: std::get throws on anything else.
    return real_text(std::get<double>(call.result));
}

void write_postings(const std::vector<EntryBuffer>& postings, std::ostream& out) {
    if (postings.empty()) {
        out << "  (none)\n";
        return;
    }
    Table table{{{"Concept", Align::Left}, {"Amount", Align::Right}}};
    for (const EntryBuffer& entry : postings) {
        table.add({line_text(concept_of(entry)),
                   posted_amount_text(records::get(entry, records::TAB_N_Valor))});
    }
    table.write(out, "  ");
}

}  // namespace

// Draws on two results for one loan: `normal` gives the words, the service calls and the final
// loan fields, while `traced` gives the trace lines and the first postings table. `normal` must
// hold its service log, which call_words and the list of service calls both read.
void write_explanation(const LoanExplanation& explained, const RunData& data, std::ostream& out) {
    const CallResult& normal = explained.normal;
    out << "Loan " << line_text(normal.loan) << " of employee " << line_text(normal.employee)
        << " (loan " << normal.index + 1 << " of the run)\n\nIn words\n";
    const CallWords words = call_words(data, explained.loan, explained.concept_record, normal);
    for (const std::string& sentence : words.postings) out << "  " << line_text(sentence) << '\n';
    if (normal.postings.empty()) out << "  nothing posted\n";
    for (const std::string& sentence : words.not_posted) {
        out << "  " << line_text(sentence) << '\n';
    }
    out << '\n';
    write_fields(records::kLoanRecord, explained.loan.data(), out);
    out << '\n';
    write_fields(records::kConceptRecord, explained.concept_record.data(), out);
    out << "\nService calls, as the run answers them\n";
    for (const ServiceCall& call : normal.services) {
        std::string line = "  " + std::string{service_name(call.service)} + "(";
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
    // When the two agree, the table above serves for both; otherwise the run's own postings follow
    // for comparison.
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
