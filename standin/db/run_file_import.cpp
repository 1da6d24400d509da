#include "standin/db/run_file_import.h"

#include "host/records.h"
#include "standin/db/payroll_writer.h"

namespace talvo::standin::db {

void import_run_file(const RunFileCopy& run, const std::string& path, const ImportCodes& codes) {
    create_payroll_database(path, [&](Connection& connection) {
        PayrollWriter writer{connection};
        const RunData& data = run.run.data;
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
        }
    });
}

}  // namespace talvo::standin::db
