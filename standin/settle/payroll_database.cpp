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
    CallsCounted(PayrollSink& sink, Progress& progress) : sink_(sink), progress_(progress) {}
    void start(const RunData& data) override { sink_.start(data); }
    void loan(const Loan& loan) override { sink_.loan(loan); }
    void add(CallResult&& call) override {
        progress_.step();
        sink_.add(std::move(call));
    }
    void finish() override { sink_.finish(); }

private:
    PayrollSink& sink_;
    Progress& progress_;
};

// The inputs of the run `data` of `connection` that `asked` never holds:
// every balance of the database counts, also those of no loan.
std::vector<std::string> database_input_warnings(db::Connection& connection, const RunData& data,
                                                 const AskedInputs& asked) {
    return unused_input_warnings(data, all_balances(connection), asked, balance_count(connection));
}

}  // namespace

Progress loans_progress(const PayrollOptions& options, std::int64_t loans) {
    return Progress{"loans", loans, {}, options.progress && Progress::terminal()};
}

std::vector<std::string> settle_database_loans(db::Connection& connection, const RunData& data,
                                               LoanSource& loans, const PayrollOptions& options,
                                               PayrollSink& sink, Progress& progress) {
    AskedInputs asked;
    CallsCounted counted{sink, progress};
    settle_loans(data, loans, options, counted, asked);
    progress.finishing();
    return database_input_warnings(connection, data, asked);
}

SettledPayroll settle_database_run(const std::string& path, const db::RunChoice& choice,
                                   const PayrollOptions& options, PayrollSink& sink) {
    const auto connection = db::open_payroll_database(path, db::Connection::Mode::ReadOnly);
    const db::ReadTransaction snapshot{*connection};
    db::DatabaseRun run = db::read_database_run(*connection, choice);
    db::DatabaseLoanSource loans{*connection, run.data};
    Progress progress = loans_progress(options, run.loan_count);
    SettledPayroll settled;
    settled.warnings = settle_database_loans(*connection, run.data, loans, options, sink, progress);
    settled.data = std::move(run.data);
    settled.period = std::move(run.period);
    settled.payroll_type = std::move(run.payroll_type);
    return settled;
}

}  // namespace talvo::standin
