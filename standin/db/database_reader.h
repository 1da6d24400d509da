// Reads a payroll run from a database: the small parts (period, payroll type,
// settings, concepts) whole into RunData, the loans one at a time with their
// balances, in the order of loans.position. Every value is checked as it is
// read; a value that does not fit throws BadDatabase naming table, position
// and column.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "standin/db/sqlite.h"
#include "standin/run_data.h"
#include "standin/settlement.h"

namespace talvo::standin::db {

// The period and payroll type to settle; an empty code picks the only row of
// its table.
struct RunChoice {
    std::string period;
    std::string payroll_type;
};

// What a run reads of the database, on the connection it was given.
struct DatabaseRun {
    RunData data;
    std::string period;  // the codes chosen
    std::string payroll_type;
    std::int64_t loan_count = 0;
};

DatabaseRun read_database_run(Connection& connection, const RunChoice& choice);

// The loans in order, each with its concept index into `data.concepts` and
// every balance of its loan number. Not safe for concurrent calls of next().
class DatabaseLoanSource final : public LoanSource {
public:
    DatabaseLoanSource(Connection& connection, const RunData& data);
    bool next(Loan& loan) override;

    // loans.position of the loan handed out as `index`, while its result is
    // in flight: asked by the thread that took it, before it takes another.
    std::int64_t position_of(std::size_t index) const noexcept {
        return positions_[index % positions_.size()];
    }

private:
    // Fewer loans than this are ever in flight (one per settling thread).
    std::array<std::int64_t, 2 * kMaxThreads> positions_{};
    Connection& connection_;
    NameMap<std::size_t> concept_index_;
    Statement loans_;
    Statement balances_;
    std::size_t next_index_ = 0;
};

}  // namespace talvo::standin::db
