#include "standin/db/payroll_writer.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

#include "host/records.h"
#include "standin/db/record_columns.h"
#include "standin/db/schema.h"

namespace talvo::standin::db {

PayrollWriter::PayrollWriter(Connection& connection)
    : connection_(connection),
      loans_(connection.prepare("INSERT INTO loans (position, concept, " +
                                column_list(records::kLoanRecord) + ") VALUES (?1, ?2, " +
                                parameter_list(records::kLoanRecord, 3) + ")")),
      balances_(connection.prepare(
          "INSERT INTO balances (position, loan, concept, balance) VALUES (?1, ?2, ?3, ?4)")) {}

void PayrollWriter::period(std::string_view code, const RunData& data) {
    Statement insert = connection_.prepare(
        "INSERT INTO periods (code, glo_ano, glo_mes, " + column_list(records::kPeriodRecord) +
        ") VALUES (?1, ?2, ?3, " + parameter_list(records::kPeriodRecord, 4) + ")");
    insert.bind(1, code).bind(2, data.glo_ano).bind(3, data.glo_mes);
    bind_record(insert, 4, records::kPeriodRecord, data.period.data());
    insert.step();
}

void PayrollWriter::payroll_type(std::string_view code, const PayrollTypeBuffer& record) {
    Statement insert = connection_.prepare(
        "INSERT INTO payroll_types (code, " + column_list(records::kPayrollTypeRecord) +
        ") VALUES (?1, " + parameter_list(records::kPayrollTypeRecord, 2) + ")");
    insert.bind(1, code);
    bind_record(insert, 2, records::kPayrollTypeRecord, record.data());
    insert.step();
}

void PayrollWriter::settings(const RunData& data) {
    Statement setting = connection_.prepare("INSERT INTO settings (name, value) VALUES (?1, ?2)");
    for (const auto& [name, value] : data.settings) {
        setting.reset();
        setting.bind(1, name).bind(2, value);
        setting.step();
    }
    Statement of_concept = connection_.prepare(
        "INSERT INTO concept_settings (concept, name, value) VALUES (?1, ?2, ?3)");
    for (const auto& [code, settings] : data.concept_settings) {
        for (const auto& [name, value] : settings) {
            of_concept.reset();
            of_concept.bind(1, code).bind(2, name).bind(3, value);
            of_concept.step();
        }
    }
}

void PayrollWriter::concept_row(std::int64_t position, const ConceptBuffer& record) {
    Statement insert = connection_.prepare("INSERT INTO concepts (position, " +
                                           column_list(records::kConceptRecord) + ") VALUES (?1, " +
                                           parameter_list(records::kConceptRecord, 2) + ")");
    insert.bind(1, position);
    bind_record(insert, 2, records::kConceptRecord, record.data());
    insert.step();
}

void PayrollWriter::loan(std::int64_t position, std::string_view concept_code,
                         const LoanBuffer& record) {
    loans_.reset();
    loans_.bind(1, position).bind(2, concept_code);
    bind_record(loans_, 3, records::kLoanRecord, record.data());
    loans_.step();
}

void PayrollWriter::balance(std::int64_t position, const Balance& balance) {
    balances_.reset();
    balances_.bind(1, position)
        .bind(2, balance.loan)
        .bind(3, balance.concept_code)
        .bind(4, balance.balance);
    balances_.step();
}

NewDatabase::NewDatabase(std::string path) : path_(std::move(path)) {
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(path_, error))) {
        throw BadDatabase{path_ + ": exists already; a new database is not written over a file"};
    }
    std::random_device seed;
    temporary_ = path_ + ".new-" + std::to_string(seed());
    try {
        connection_ = std::make_unique<Connection>(temporary_, Connection::Mode::Create);
    } catch (const BadDatabase&) {
        throw BadDatabase{path_ +
                          ": cannot create the database (is its folder there and writable?)"};
    }
    connection_->exec("PRAGMA journal_mode = WAL");
    connection_->exec(schema_sql());
}

NewDatabase::~NewDatabase() {
    connection_.reset();
    if (!published_) {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            ::unlink((temporary_ + suffix).c_str());
        }
    }
}

void NewDatabase::publish() {
    connection_.reset();  // checkpoints the log into the file
    // link() refuses to replace a file that appeared meanwhile.
    if (::link(temporary_.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        throw BadDatabase{path_ + ": cannot create: " + std::generic_category().message(error)};
    }
    ::unlink(temporary_.c_str());
    published_ = true;
}

}  // namespace talvo::standin::db
