// Reads a payroll run from a database: the small parts (period, payroll type,
// settings, concepts) whole into RunData, the loans one at a time with their
// balances, in the order of loans.position. Every value is checked as it is
// read; a value that does not fit throws BadDatabase naming table, position
// and column.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "standin/db/sqlite.h"
#include "standin/run_data.h"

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
// every balance of its loan number. Not safe for concurrent calls of next(),
// nor for a call while another thread uses the connection.
class DatabaseLoanSource final : public LoanSource {
public:
    DatabaseLoanSource(Connection& connection, const RunData& data);
    // Only the loans at `positions` (loans.position), in the order of their
    // positions, each looked up by its position: a few loans of a million
    // read those few. A position with no loan is passed over.
    DatabaseLoanSource(Connection& connection, const RunData& data,
                       std::vector<std::int64_t> positions);
    bool next(Loan& loan) override;

    // loans.position of the loan next() handed out last.
    std::int64_t last_position() const noexcept { return last_position_; }

private:
    DatabaseLoanSource(Connection& connection, const RunData& data, bool filtered);
    bool step_loans();
    void query_balances(Loan& loan, std::string_view number);
    void add_balance(const Statement& row, int first, Loan& loan, std::string_view number) const;

    Connection& connection_;
    NameMap<std::size_t> concept_index_;
    // The loans in order, with their balances joined on where the table
    // allows: then each balance of a loan is one more row of its position.
    const bool joined_;
    Statement loans_;
    Statement balances_;  // of one loan, for the loans not joined
    // With a position filter: the positions, and the next to look up.
    bool filtered_ = false;
    std::vector<std::int64_t> positions_;
    std::size_t next_position_ = 0;
    bool on_next_row_ = false;  // loans_ is on the first row of the next loan
    bool loans_done_ = false;
    std::size_t next_index_ = 0;
    std::int64_t last_position_ = 0;
};

}  // namespace talvo::standin::db
