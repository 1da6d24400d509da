/*
 * Turns one database run into run file JSON: the writer appends to a text buffer, which is drained
 * to the stream in pieces. The period, payroll type, settings and concepts come from the run held
 * in memory, while balances and loans are queried row by row as they are written, so memory does
 * not grow with their number. export_run_file() reads the run once and then sends it through
 * write_document() twice, first to a stream that discards everything, then to the caller's. A
 * value that is refused throws out of whichever pass meets it.
 */
#include "standin/db/run_file_export.h"

#include <cmath>
#include <ostream>

#include "core/records.h"
#include "standin/db/record_columns.h"
#include "standin/output/json_writer.h"
#include "standin/output/progress.h"
#include "standin/run_file/run_file_values.h"

namespace talvo::standin::db {
namespace {

using Layout = JsonWriter::Layout;

// The run file being written. A real is written as the result document
// writes it, but -0 as -0.0: a run file reads "-0" as the integer 0.
struct Document {
    // Declared before the writer that is built on it, as members are initialised in the order of
    // their declaration.
    std::string text;
    JsonWriter json{text};

    // 0 == -0.0 holds in C++, so only signbit() tells the two apart: -0.0 is given ".0" behind the
    // writer's "-0", while 0 and -2.5 stay as the writer put them. The suffix has to be added
    // before anything else is written.
    void real(double value) {
        json.number(value);
        if (value == 0 && std::signbit(value)) text += ".0";
    }
};

// Adds one key and value for each field of the layout to an object the caller has already opened
// and will close. That lets write_loans() put a key of its own ahead of the record's fields.
void write_fields(Document& doc, const records::RecordSpec& spec, const unsigned char* buffer,
                  const RowPlace& place) {
    for (const records::FieldSpec& field : spec.fields) {
        doc.json.key(field.name);
        switch (field.kind) {
            case records::FieldKind::Text:
                doc.json.string(records::get_text(buffer, field));
                break;
            case records::FieldKind::Real: {
                const double value = records::get_real(buffer, field);
                // JSON has no number for NaN or infinity, so such a value ends the export with the
                // name of its column.
                if (!std::isfinite(value)) {
                    bad_value(place, column_name(field), "a run file holds no NaN or infinity");
                }
                doc.real(value);
                break;
            }
            case records::FieldKind::Integer:
                doc.json.integer(records::get_integer(buffer, field));
                break;
            case records::FieldKind::Date: {
                // A date with no ISO form is written as null rather than left out, so the record
                // still has all its keys.
                const auto text = iso_date(records::get_date(buffer, field));
                if (text) {
                    doc.json.string(*text);
                } else {
                    doc.json.null();
                }
                break;
            }
        }
    }
}

void write_record(Document& doc, const records::RecordSpec& spec, const unsigned char* buffer,
                  const RowPlace& place) {
    doc.json.begin_object(Layout::Inline);
    write_fields(doc, spec, buffer, place);
    doc.json.end_object();
}

// The writer's text goes to the stream in pieces of about this size.
constexpr std::size_t kChunk = 1 << 16;

// Called after each row, so the buffer can pass the limit by the length of a row: 65,000 bytes
// stay, and when a row of 700 brings them to 65,700, all go out in one write. What is left under
// 65,536 waits for later rows or for the last write of write_document().
void flush_full(std::string& text, std::ostream& to) {
    if (text.size() < kChunk) return;
    to.write(text.data(), static_cast<std::streamsize>(text.size()));
    text.clear();
}

// The position gives the order of the array and names the row in an error; it is not written
// itself.
void write_balances(Document& doc, std::ostream& to, Connection& connection) {
    Statement rows = connection.prepare(
        "SELECT position, loan, concept, balance FROM balances ORDER BY position");
    doc.json.key("balances");
    doc.json.begin_array();
    while (rows.step()) {
        const RowPlace place{connection.path(), "balances", rows.integer(0)};
        doc.json.begin_object(Layout::Inline);
        doc.json.key("loan");
        doc.json.string(read_text(rows, 1, std::string::npos, place, "loan"));
        doc.json.key("concept");
        doc.json.string(read_text(rows, 2, std::string::npos, place, "concept"));
        doc.json.key("balance");
        // SQLite columns can hold values of other types than declared, and reading a text as a
        // real would quietly convert it, giving 0 for "abc". The stored type is therefore checked
        // before the value is read.
        if (rows.type(3) != Statement::Type::Real && rows.type(3) != Statement::Type::Integer) {
            bad_value(place, "balance", "expected a number");
        }
        doc.real(rows.real(3));
        doc.json.end_object();
        flush_full(doc.text, to);
    }
    doc.json.end_array();
}

// Two queries advance together, one step of positions for each loan handed out, so both must give
// the loans in the same order. The position read beside a loan only tells an error which row it
// was.
void write_loans(Document& doc, std::ostream& to, Connection& connection, const RunData& data,
                 Progress& progress) {
    DatabaseLoanSource loans{connection, data};
    Statement positions = connection.prepare("SELECT position FROM loans ORDER BY position");
    doc.json.key("loans");
    doc.json.begin_array();
    Loan loan;
    while (loans.next(loan)) {
        positions.step();
        const RowPlace place{connection.path(), "loans", positions.integer(0)};
        doc.json.begin_object(Layout::Inline);
        doc.json.key("concept");
        // A loan in memory refers to its concept by index, which means nothing outside this run;
        // the file gets the concept's code instead.
        doc.json.string(records::get(data.concepts[loan.concept_index], records::CMP_CONCEPTO));
        write_fields(doc, records::kLoanRecord, loan.record.data(), place);
        doc.json.end_object();
        flush_full(doc.text, to);
        progress.step();
    }
    doc.json.end_array();
}

// Writes the whole document in a fixed order of keys. Loans come last: the import stores the
// concepts and balances before it draws its first loan.
void write_document(Connection& connection, const DatabaseRun& run, std::ostream& to,
                    Progress& progress) {
    Document doc;
    doc.json.begin_object();
    doc.json.key("GLO:ANO");
    doc.json.string(run.data.glo_ano);
    doc.json.key("GLO:MES");
    doc.json.string(run.data.glo_mes);
    doc.json.key("CPR:RECORD");
    write_record(doc, records::kPeriodRecord, run.data.period.data(),
                 {connection.path(), "periods", 0});
    doc.json.key("TNM:RECORD");
    write_record(doc, records::kPayrollTypeRecord, run.data.payroll_type.data(),
                 {connection.path(), "payroll_types", 0});
    doc.json.key("settings");
    doc.json.begin_object();
    for (const auto& [name, value] : run.data.settings) {
        doc.json.key(name);
        doc.json.string(value);
    }
    doc.json.end_object();
    doc.json.key("concept_settings");
    doc.json.begin_object();
    for (const auto& [code, settings] : run.data.concept_settings) {
        doc.json.key(code);
        doc.json.begin_object(Layout::Inline);
        for (const auto& [name, value] : settings) {
            doc.json.key(name);
            doc.json.string(value);
        }
        doc.json.end_object();
    }
    doc.json.end_object();
    write_balances(doc, to, connection);
    doc.json.key("concepts");
    doc.json.begin_array();
    for (const ConceptBuffer& concept_record : run.data.concepts) {
        write_record(doc, records::kConceptRecord, concept_record.data(),
                     {connection.path(), "concepts", 0});
    }
    doc.json.end_array();
    write_loans(doc, to, connection, run.data, progress);
    doc.json.end_object();
    doc.text += '\n';
    // Whatever has gathered since the last full piece, with the closing brace, goes out here;
    // without this a small run would write nothing at all.
    to.write(doc.text.data(), static_cast<std::streamsize>(doc.text.size()));
}

}  // namespace

void export_run_file(Connection& connection, const RunChoice& choice, std::ostream& out) {
    const DatabaseRun run = read_database_run(connection, choice);
    // Every value is checked before the first byte goes out: a database that
    // cannot be written as a run file gives no half a file.
    std::ostream nowhere{nullptr};
    {
        // A stream without a buffer is in a failed state from the start, so its write() drops the
        // text without throwing. The pass thus runs the very code of the real one. The block ends
        // this progress before the next begins.
        Progress checking{"loans checked", run.loan_count};
        write_document(connection, run, nowhere, checking);
    }
    Progress writing{"loans written", run.loan_count};
    write_document(connection, run, out, writing);
}

}  // namespace talvo::standin::db
