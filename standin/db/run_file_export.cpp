#include "standin/db/run_file_export.h"

#include <cmath>
#include <ostream>

#include "host/records.h"
#include "standin/db/record_columns.h"
#include "standin/json_writer.h"

namespace talvo::standin::db {
namespace {

using Layout = JsonWriter::Layout;

void write_fields(JsonWriter& json, const records::RecordSpec& spec,
                  const unsigned char* buffer, const RowPlace& place) {
    for (const records::FieldSpec& field : spec.fields) {
        json.key(field.name);
        switch (field.kind) {
            case records::FieldKind::Text:
                json.string(records::get(buffer, records::TextField{field.offset, field.width}));
                break;
            case records::FieldKind::Real: {
                const double value = records::get(buffer, records::RealField{field.offset});
                if (!std::isfinite(value)) {
                    bad_value(place, column_name(field), "a run file holds no NaN or infinity");
                }
                json.number(value);
                break;
            }
            case records::FieldKind::Integer:
                json.integer(records::get(buffer, records::IntegerField{field.offset}));
                break;
            case records::FieldKind::Date: {
                const auto text = iso_date(records::get(buffer, records::DateField{field.offset}));
                if (text) {
                    json.string(*text);
                } else {
                    json.null();
                }
                break;
            }
        }
    }
}

void write_record(JsonWriter& json, const records::RecordSpec& spec, const unsigned char* buffer,
                  const RowPlace& place) {
    json.begin_object(Layout::Inline);
    write_fields(json, spec, buffer, place);
    json.end_object();
}

// The writer's text goes to the stream in pieces of about this size.
constexpr std::size_t kChunk = 1 << 16;

void flush_full(std::string& text, std::ostream& out) {
    if (text.size() < kChunk) return;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    text.clear();
}

void write_balances(JsonWriter& json, Connection& connection) {
    Statement rows =
        connection.prepare("SELECT position, loan, concept, balance FROM balances ORDER BY position");
    json.key("balances");
    json.begin_array();
    while (rows.step()) {
        const RowPlace place{connection.path(), "balances", rows.integer(0)};
        json.begin_object(Layout::Inline);
        json.key("loan");
        json.string(read_text(rows, 1, std::string::npos, place, "loan"));
        json.key("concept");
        json.string(read_text(rows, 2, std::string::npos, place, "concept"));
        json.key("balance");
        if (rows.type(3) != Statement::Type::Real && rows.type(3) != Statement::Type::Integer) {
            bad_value(place, "balance", "expected a number");
        }
        json.number(rows.real(3));
        json.end_object();
    }
    json.end_array();
}

void write_loans(JsonWriter& json, std::string& text, std::ostream& out,
                 Connection& connection, const RunData& data) {
    DatabaseLoanSource loans{connection, data};
    Statement positions = connection.prepare("SELECT position FROM loans ORDER BY position");
    json.key("loans");
    json.begin_array();
    Loan loan;
    while (loans.next(loan)) {
        positions.step();
        const RowPlace place{connection.path(), "loans", positions.integer(0)};
        json.begin_object(Layout::Inline);
        json.key("concept");
        json.string(records::get(data.concepts[loan.concept_index].data(), records::CMP_CONCEPTO));
        write_fields(json, records::kLoanRecord, loan.record.data(), place);
        json.end_object();
        flush_full(text, out);
    }
    json.end_array();
}

}  // namespace

void export_run_file(Connection& connection, const RunChoice& choice, std::ostream& to) {
    const DatabaseRun run = read_database_run(connection, choice);
    std::string out;
    JsonWriter json{out};
    json.begin_object();
    json.key("GLO:ANO");
    json.string(run.data.glo_ano);
    json.key("GLO:MES");
    json.string(run.data.glo_mes);
    json.key("CPR:RECORD");
    write_record(json, records::kPeriodRecord, run.data.period.data(), 
                 {connection.path(), "periods", 0});
    json.key("TNM:RECORD");
    write_record(json, records::kPayrollTypeRecord, run.data.payroll_type.data(), 
                 {connection.path(), "payroll_types", 0});
    json.key("settings");
    json.begin_object();
    for (const auto& [name, value] : run.data.settings) {
        json.key(name);
        json.string(value);
    }
    json.end_object();
    json.key("concept_settings");
    json.begin_object();
    for (const auto& [code, settings] : run.data.concept_settings) {
        json.key(code);
        json.begin_object(Layout::Inline);
        for (const auto& [name, value] : settings) {
            json.key(name);
            json.string(value);
        }
        json.end_object();
    }
    json.end_object();
    write_balances(json, connection);
    json.key("concepts");
    json.begin_array();
    for (const ConceptBuffer& concept_record : run.data.concepts) {
        write_record(json, records::kConceptRecord, concept_record.data(),
                     {connection.path(), "concepts", 0});
    }
    json.end_array();
    write_loans(json, out, to, connection, run.data);
    json.end_object();
    out += '\n';
    to.write(out.data(), static_cast<std::streamsize>(out.size()));
}

}  // namespace talvo::standin::db
