#include "standin/db/run_file_import.h"

#include "host/records.h"
#include "standin/db/payroll_writer.h"
#include "standin/db/progress_bar.h"

namespace talvo::standin::db {

NewDatabaseSummary import_run_file(const RunFileCopy& run, const std::string& path,
                                   const ImportCodes& codes) {
    const RunData& data = run.run.data;
    ProgressBar progress{static_cast<std::int64_t>(run.run.loans.size())};
    create_payroll_database(path, [&](Connection& connection) {
        PayrollWriter writer{connection};
        writer.period(codes.period, data);
        writer.payroll_type(codes.payroll_type, data.payroll_type);
        writer.settings(data);
        for (std::size_t i = 0; i < data.concepts.size(); ++i) {
            writer.concept_row(static_cast<std::int64_t>(i + 1), data.concepts[i]);
        }
        for (std::size_t i = 0; i < run.balances.size(); ++i) {
            writer.balance(static_cast<std::int64_t>(i + 1), run.balances[i]);
        }
        for (const Loan& loan : run.run.loans) {
            const ConceptBuffer& concept_record = data.concepts.at(loan.concept_index);
            writer.loan(static_cast<std::int64_t>(loan.index + 1),
                        records::get(concept_record, records::CMP_CONCEPTO), loan.record);
            progress.step();
        }
        progress.finishing();
    });
    return {codes.period, codes.payroll_type, static_cast<std::int64_t>(run.run.loans.size()),
            static_cast<std::int64_t>(data.concepts.size()),
            static_cast<std::int64_t>(run.balances.size())};
}

}  // namespace talvo::standin::db
