#include "standin/settle/payroll_database.h"

#include <algorithm>
#include <cstdint>

#include "standin/db/schema.h"
#include "standin/output/progress.h"
#include "standin/settle/unused_inputs.h"

namespace talvo::standin {
namespace {

// Every balance of the database, also those of no loan, read as they are
// visited: a database may hold more than fit in memory twice.
EachBalance all_balances(db::Connection& connection) {
    return [&connection](const BalanceVisitor& visit) {
        db::Statement rows =
            connection.prepare("SELECT loan, concept FROM balances ORDER BY position");
        while (rows.step()) visit(rows.text(0), rows.text(1));
    };
}

// How many balances all_balances() visits: counted without reading them.
std::size_t balance_count(db::Connection& connection) {
    db::Statement rows = connection.prepare("SELECT count(*) FROM balances");
    return rows.step() ? static_cast<std::size_t>(std::max<std::int64_t>(rows.integer(0), 0)) : 0;
}

// Passes each call on, a step of the progress line.
class CallsCounted final : public PayrollSink {
public:
    CallsCounted(PayrollSink& sink, std::int64_t loans, bool shown)
        : sink_(sink), progress_{"loans", loans, {}, shown && Progress::terminal()} {}
    void start(const RunData& data) override { sink_.start(data); }
    void loan(const Loan& loan) override { sink_.loan(loan); }
    void add(CallResult&& call) override {
        progress_.step();
        sink_.add(std::move(call));
    }
    void finish() override { sink_.finish(); }

private:
    PayrollSink& sink_;
    Progress progress_;
};

}  // namespace

std::vector<std::string> database_input_warnings(db::Connection& connection, const RunData& data,
                                                 const AskedInputs& asked) {
    return unused_input_warnings(data, all_balances(connection), asked, balance_count(connection));
}

SettledPayroll settle_database_run(const std::string& path, const db::RunChoice& choice,
                                   const PayrollOptions& options, PayrollSink& sink) {
    const auto connection = db::open_payroll_database(path, db::Connection::Mode::ReadOnly);
    const db::ReadTransaction snapshot{*connection};
    db::DatabaseRun run = db::read_database_run(*connection, choice);
    db::DatabaseLoanSource loans{*connection, run.data};
    AskedInputs asked;
    {
        CallsCounted counted{sink, run.loan_count, options.progress};
        settle_loans(run.data, loans, options, counted, asked);
    }
    SettledPayroll settled;
    settled.warnings = database_input_warnings(*connection, run.data, asked);
    settled.data = std::move(run.data);
    settled.period = std::move(run.period);
    settled.payroll_type = std::move(run.payroll_type);
    return settled;
}

}  // namespace talvo::standin
