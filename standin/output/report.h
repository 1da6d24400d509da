// The report of a run, for people (`talvo run` without --json).
//
// With its context first: where the run came from, its period, year and
// month, payroll type and how many loans it settled. Then one table, a row
// per posting: a loan's first row shows its loan number, employee, first
// posting and the two loan fields as the call left them; each further
// posting gets a row of its own below; the loan's trace lines follow, each
// after "  trace:". A loan without postings still gets its row. Columns are
// as wide as their widest cell and two blanks apart; numbers are
// right-aligned. A posted amount is the shortest text that reads back as the
// same real (amount_text.h), as every command writes it; totals and the
// settings shown are real texts (15 significant digits, plain decimal);
// dates DD.MM.YYYY (blank for no date). Last, the total of each concept code
// over the whole queue, codes in the order of their first entry, and the
// grand total.
//
//   Source        run.json
//   Period        01.03.2024 to 31.03.2024  (CPR:F_Ini to CPR:F_Fin)
//   Year, month   2024 03  (GLO:ANO, GLO:MES)
//   Payroll type  30 days, charge factor 1 / 30  (TNM:Dias, TNM:Fct_Num / TNM:Fct_Den)
//   Loans         1
//
//   Loan    Employee  Concept  Amount  Interest up to  Interest every
//                                      MSP:F_Ult_Int   MSP:Per_I days
//   ----    --------  -------  ------  --------------  --------------
//   P-0001  E-17      INT       18088  29.02.2024                  30
//                     PRES      50000
//     trace: INICIA TALVO P-0001 EMPLEADO E-17 MSP:Cuota 50000 Ano 2024 Mes 03
//
//   Concept  Postings  Total
//   -------  --------  -----
//   INT             1  18088
//   PRES            1  50000
//   -------  --------  -----
//   All             2  68088
//
//   Loans settled  1
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "standin/output/text_table.h"
#include "standin/settle/explain.h"
#include "standin/settle/settlement.h"

namespace talvo::standin {

// Where the run came from and what it covers.
struct ReportContext {
    std::string source;             // the run file or database as named
    const RunData* data = nullptr;  // none: only the source and the loans are shown
    std::string period_code;        // a database's codes; empty for a run file
    std::string payroll_type_code;
};

void write_report(const RunResult& result, const ReportContext& context, std::ostream& out);

// The same without the context.
void write_report(const RunResult& result, std::ostream& out);

// One loan explained (`talvo run --explain`) of the run `data`: each posting
// in words (posting_words.h); its loan and concept records as positioned,
// field by field; every service call with its arguments and the answer, as
// the run answers them; its trace lines with every trace setting answered
// on; its postings, and whether the traced settlement posted the same; the
// two loan fields as the call left them.
void write_explanation(const LoanExplanation& explained, const RunData& data, std::ostream& out);

// The totals of the summary, an entry of the queue at a time.
struct ReportTotals {
    struct Total {
        std::string concept_code;
        std::size_t entries;
        double amount;
    };
    std::vector<Total> totals;  // in the order of each code's first entry
    std::unordered_map<std::string, std::size_t> position;
    double grand_total = 0;
    std::size_t entries = 0;

    void count(const EntryBuffer& entry);
};

// write_report() a call at a time, in two rounds, so that a run of any size
// is written without being held: every call is measured (the widths of the
// columns) and every entry of the queue counted (the totals), then the
// header, every call in the same order, and the summary are written.
//
// Or in one round, each call laid out as it is measured (lay_out()), in the
// widths so far: lines laid out before a column grew are laid out again in
// the last widths (relay()) when the calls are written.
class ReportWriter {
public:
    ReportWriter();
    ~ReportWriter();
    ReportWriter(const ReportWriter&) = delete;
    ReportWriter& operator=(const ReportWriter&) = delete;

    // Whether a column grew.
    bool measure(const CallResult& call);
    void count(const EntryBuffer& entry);
    // The context (when there is one) and the loan table's titles.
    void write_header(const ReportContext* context, std::ostream& out) const;
    void write_call(const CallResult& call, std::ostream& out);
    void write_summary(std::ostream& out) const;

    // The lines of `call`, the call last measured, appended to `text` in the
    // widths so far: its rows, then its trace lines.
    void lay_out(const CallResult& call, std::string& text) const;
    // How many rows the call last measured has (its trace lines follow them).
    std::size_t rows_measured() const noexcept { return rows_used_; }
    // The columns' widths so far.
    const std::vector<std::size_t>& widths() const noexcept;
    // A row that lay_out() laid out in the widths `from`, appended to `text`
    // laid out in the widths so far; `row` without its line end.
    void relay(std::string& text, std::string_view row, const std::vector<std::size_t>& from) const;

private:
    struct Loans;
    void make_rows(const CallResult& call);
    std::unique_ptr<Loans> loans_;
    ReportTotals totals_;
    std::size_t calls_ = 0;
    std::vector<RowCells> rows_;  // the cells of a call's rows, kept from call to call
    std::size_t rows_used_ = 0;
    std::string text_;
    records::StoredDate last_date_{};  // and its text, when known
    std::string date_text_;
    bool date_known_ = false;
};

}  // namespace talvo::standin
