// The report of a run, for people (`talvo run` without --json).
//
// One table, a row per posting, then a summary. A loan's first row shows its
// loan number, employee, first posting and the two loan fields as the call
// left them; each further posting gets a row of its own below; the loan's
// trace lines follow, each after "  trace:". A loan without postings still
// gets its row. Columns are as wide as their widest cell and two blanks apart;
// numbers are right-aligned. Amounts are real texts (15 significant digits,
// plain decimal), dates DD.MM.YYYY (blank for no date).
//
//   Loan    Employee  Concept  Amount  MSP:F_Ult_Int  MSP:Per_I
//   ------  --------  -------  ------  -------------  ---------
//   P-0001  E-17      INT       18088  29.02.2024            30
//                     PRES      50000
//     trace: INICIA TALVO P-0001 EMPLEADO E-17 MSP:Cuota 50000 Ano 2024 Mes 03
//
//   Loans settled   1
//   Entries queued  2
//
//   Concept  Entries  Total
//   -------  -------  -----
//   INT            1  18088
//   PRES           1  50000
//
// The summary totals each concept code over the whole queue, codes in the
// order of their first entry.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "standin/settle/settlement.h"

namespace talvo::standin {

void write_report(const RunResult& result, std::ostream& out);

// The same a call at a time, in two rounds: every call is measured (the
// widths of the columns) and every entry of the queue counted (the totals),
// then the header, every call in the same order, and the summary are written.
class ReportWriter {
public:
    ReportWriter();
    ~ReportWriter();
    ReportWriter(const ReportWriter&) = delete;
    ReportWriter& operator=(const ReportWriter&) = delete;

    void measure(const CallResult& call);
    void count(const EntryBuffer& entry);
    void write_header(std::ostream& out) const;
    void write_call(const CallResult& call, std::ostream& out) const;
    void write_summary(std::ostream& out) const;

private:
    struct Totals;
    std::unique_ptr<class ReportTable> loans_;
    std::unique_ptr<Totals> totals_;
    std::size_t calls_ = 0;
    std::size_t entries_ = 0;
    mutable std::vector<std::string> cells_;
};

}  // namespace talvo::standin
