/*
 * Copies a run file into a new database while the file is being read. read_and_settle() calls back
 * with the run's data, its balances and a source of loans; the callback opens the database and a
 * transaction and writes all rows. Only after it returns normally are the rows committed and the
 * database published, in that order.
 */
#include "standin/db/run_file_import.h"

#include <optional>

#include "core/records.h"
#include "standin/output/progress.h"
#include "standin/run_file/run_file_stream.h"

namespace talvo::standin::db {
namespace {

// Rounds down: 3,500,000 bytes count as 3, and anything under 1,048,576 as 0.
std::int64_t mebibytes(std::uint64_t bytes) {
    return static_cast<std::int64_t>(bytes >> 20);
}

}  // namespace

NewDatabaseSummary import_run_file(const std::string& run_file, const std::string& path,
                                   const ImportCodes& codes) {
    NewDatabaseSummary made{codes.period, codes.payroll_type, 0, 0, 0};
    ReadProgress read;
    // These outlive the callback that fills them. When an exception passes, they are destroyed in
    // reverse order, so the transaction ends while its connection still exists.
    std::optional<NewDatabase> database;
    std::optional<Transaction> transaction;
    std::optional<Progress> progress;
    // The rows are written as the file is read; what a reading wrote is kept
    // only once the whole file has been read and found usable.
    read_and_settle(
        run_file,
        [&](const RunData& data, LoanSource& loans, const BalanceTable& balances) {
            database.emplace(path);
            transaction.emplace(database->connection());
            progress.emplace("run file", mebibytes(read.size.load()), "MB");
            PayrollWriter writer{database->connection()};
            writer.period(codes.period, data);
            writer.payroll_type(codes.payroll_type, data.payroll_type);
            writer.settings(data);
            // Positions count from 1 in file order, so index 0 is stored as 1; loans below follow
            // the same rule.
            for (std::size_t i = 0; i < data.concepts.size(); ++i) {
                writer.concept_row(static_cast<std::int64_t>(i + 1), data.concepts[i]);
            }
            for (std::size_t i = 0; i < balances.size(); ++i) {
                writer.balance(static_cast<std::int64_t>(i + 1), balances.at(i));
            }
            std::int64_t written = 0;
            Loan loan;
            while (loans.next(loan)) {
                const ConceptBuffer& concept_record = data.concepts.at(loan.concept_index);
                writer.loan(static_cast<std::int64_t>(loan.index + 1),
                            records::get(concept_record, records::CMP_CONCEPTO), loan.record);
                ++written;
                // Progress is measured in bytes read, as the number of loans is not known until
                // the source runs out.
                progress->advance_to(mebibytes(read.bytes.load()));
            }
            // Must come before the callback returns, since the writer ends with it.
            writer.flush();
            made.loans = written;
            made.concepts = static_cast<std::int64_t>(data.concepts.size());
            made.balances = static_cast<std::int64_t>(balances.size());
        },
        &read);
    progress.value().finishing();
    transaction.value().commit();
    // The transaction uses the database's connection, so it is gone before the database is
    // published.
    transaction.reset();
    database.value().publish();
    return made;
}

}  // namespace talvo::standin::db
