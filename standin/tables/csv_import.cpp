// `talvo import --csv`: each file read in turn, the small tables held, the
// balances and loans written as they are read, all in one transaction of a
// database that is published only once every file has read.
#include <charconv>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "standin/compare/postings_csv.h"
#include "standin/db/interruption.h"
#include "standin/db/schema.h"
#include "standin/run_file/run_file_values.h"
#include "standin/settle/background_writer.h"
#include "standin/tables/csv_tables.h"

namespace talvo::standin::tables {
namespace {

using compare::CsvError;
using compare::CsvRow;

std::string lower(std::string_view text) {
    std::string out{text};
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// One row of a table's file: its own columns first, then its record's fields.
class TableRow {
public:
    TableRow(const CsvRow& row, const TableShape& shape, const CsvTablesFormat& format)
        : row_(row), shape_(shape), format_(format) {}

    std::int64_t line() const { return row_.line(); }
    std::size_t column_number(std::size_t i) const { return row_.column_number(i); }
    // Own column `i` as given, blanks included.
    std::string_view own(std::size_t i) const { return row_.text(i); }
    // Own column `i` as a text that fits `room` bytes with its NUL.
    std::string_view own_text(std::size_t i, std::size_t room) const {
        const std::string_view text = own(i);
        if (auto why = misfit(text, room)) fail(i, *why);
        return text;
    }
    double own_number(std::size_t i) const {
        const std::string_view field = row_.field(i);
        if (field.empty()) fail(i, "no number");
        const compare::ExportedNumber number =
            compare::read_exported_number(field, format_.numbers, row_.separator());
        if (!number.problem.empty()) fail(i, number.problem);
        return number.value;
    }
    [[noreturn]] void fail(std::size_t i, std::string_view what) const { row_.fail(i, what); }

    // The record's fields into `buffer`, each checked as a run file's value is.
    void fill(unsigned char* buffer) const {
        std::size_t i = shape_.own_columns.size();
        for (const records::FieldSpec& field : shape_.record->fields)
            fill_field(buffer, field, i++);
    }

private:
    void fill_field(unsigned char* buffer, const records::FieldSpec& field, std::size_t i) const {
        if (field.kind == records::FieldKind::Text) {
            const std::string_view text = row_.text(i);
            if (auto why = misfit(text, field.width)) fail(i, *why);
            records::set_text(buffer, field, text);
            return;
        }
        const std::string_view value = row_.field(i);
        if (value.empty()) return;  // left out: zero bytes
        switch (field.kind) {
            case records::FieldKind::Real:
                records::set_real(buffer, field, own_number(i));
                return;
            case records::FieldKind::Integer: {
                std::int32_t integer = 0;
                const char* end = value.data() + value.size();
                // from_chars takes no plus sign; "+-5" stays refused.
                const bool plus = value.size() > 1 && value[0] == '+' && value[1] != '-';
                const char* begin = value.data() + (plus ? 1 : 0);
                const auto read = std::from_chars(begin, end, integer);
                if (read.ec != std::errc{} || read.ptr != end) {
                    fail(i, "expected an integer within 32 bits, found " + quoted_text(value));
                }
                records::set_integer(buffer, field, integer);
                return;
            }
            case records::FieldKind::Date: {
                const auto date = read_date(value, format_.dates);
                if (!date) fail(i, quoted_text(value) + " is not a calendar date in the format");
                records::set_date(buffer, field, *date);
                return;
            }
            case records::FieldKind::Text:
                break;
        }
    }

    const CsvRow& row_;
    const TableShape& shape_;
    const CsvTablesFormat& format_;
};

class TablesReader {
public:
    TablesReader(std::string folder, const CsvTablesFormat& format)
        : folder_(std::move(folder)), format_(format) {}

    // Hands each row of `table`'s file to `each`; a file that may be missing
    // and is gives no rows.
    template <typename Each>
    void read(std::string_view table, const Each& each) const {
        const TableShape& shape = shape_of(table);
        const std::string path = (std::filesystem::path{folder_} / shape.file).string();
        std::error_code error;
        if (!shape.required && !std::filesystem::exists(path, error)) return;
        const auto mapped = format_.headings.find(shape.table);
        const bool any_mapped = mapped != format_.headings.end();
        std::vector<compare::CsvColumn> columns;
        for (const std::string_view name : column_names(shape)) {
            compare::CsvColumn column{name, columns.size() < shape.required_own};
            column.heading = lower(name);
            if (any_mapped) {
                const auto heading = mapped->second.find(name);
                if (heading != mapped->second.end()) column.heading = heading->second;
            }
            columns.push_back(std::move(column));
        }
        compare::read_csv(
            path, columns,
            [&](const CsvRow& row) {
                each(TableRow{row, shape, format_});
            },
            /*has_header=*/true, /*only_asked=*/!any_mapped);
    }

    std::string path_of(std::string_view table) const {
        return (std::filesystem::path{folder_} / shape_of(table).file).string();
    }

private:
    static const TableShape& shape_of(std::string_view table) {
        for (const TableShape& shape : csv_tables()) {
            if (shape.table == table) return shape;
        }
        throw std::logic_error{"no such table"};
    }

    std::string folder_;
    const CsvTablesFormat& format_;
};

struct PeriodRow {
    std::string code;
    RunData data;  // its globals and CPR:RECORD
};

struct PayrollTypeRow {
    std::string code;
    PayrollTypeBuffer record{};
};

// What is read before anything is written: every table but the balances and loans.
struct SmallTables {
    std::vector<PeriodRow> periods;
    std::vector<PayrollTypeRow> payroll_types;
    RunData settings;  // settings, concept settings and concepts
    std::set<std::string, std::less<>> concept_codes;
};

std::string codes_of(const std::vector<std::string>& codes) {
    std::string text;
    for (const std::string& code : codes) text += (text.empty() ? "" : ", ") + code;
    return text;
}

SmallTables read_small_tables(const TablesReader& reader) {
    SmallTables tables;
    std::set<std::string, std::less<>> codes;
    reader.read("periods", [&](const TableRow& row) {
        PeriodRow period;
        period.code = row.own(0);
        if (period.code.empty()) row.fail(0, "no period code");
        if (!codes.insert(period.code).second) row.fail(0, quoted_text(period.code) + " twice");
        period.data.glo_ano = row.own_text(1, TALVO_GLO_TEXT_ROOM);
        period.data.glo_mes = row.own_text(2, TALVO_GLO_TEXT_ROOM);
        row.fill(period.data.period.data());
        tables.periods.push_back(std::move(period));
    });
    if (tables.periods.empty()) throw CsvError{reader.path_of("periods") + ": no period"};
    codes.clear();
    reader.read("payroll_types", [&](const TableRow& row) {
        PayrollTypeRow type;
        type.code = row.own(0);
        if (type.code.empty()) row.fail(0, "no payroll type code");
        if (!codes.insert(type.code).second) row.fail(0, quoted_text(type.code) + " twice");
        row.fill(type.record.data());
        tables.payroll_types.push_back(std::move(type));
    });
    if (tables.payroll_types.empty()) {
        throw CsvError{reader.path_of("payroll_types") + ": no payroll type"};
    }
    reader.read("settings", [&](const TableRow& row) {
        const std::string_view value = row.own_text(1, TALVO_SETTING_TEXT_ROOM);
        if (!tables.settings.settings.try_emplace(std::string{row.own(0)}, value).second) {
            row.fail(0, "the setting " + quoted_text(row.own(0)) + " twice");
        }
    });
    reader.read("concept_settings", [&](const TableRow& row) {
        const std::string_view value = row.own_text(2, TALVO_SETTING_TEXT_ROOM);
        auto& of_concept = tables.settings.concept_settings[std::string{row.own(0)}];
        if (!of_concept.try_emplace(std::string{row.own(1)}, value).second) {
            row.fail(1, "the setting " + quoted_text(row.own(1)) + " of concept " +
                            quoted_text(row.own(0)) + " twice");
        }
    });
    reader.read("concepts", [&](const TableRow& row) {
        ConceptBuffer record{};
        row.fill(record.data());
        const std::string_view code = records::get(record, records::CMP_CONCEPTO);
        if (!tables.concept_codes.emplace(code).second) {
            row.fail(0, "the concept " + quoted_text(code) + " twice");
        }
        tables.settings.concepts.push_back(record);
    });
    return tables;
}

// Rows handed to the writing thread at a time; the rows of a batch go in
// by statements of their own (1,024: sixteen of 64 rows), so that a pair
// given twice is looked for among the batch's rows alone.
constexpr std::size_t kBatch = 1024;

struct BalanceRow {
    Balance balance;
    std::int64_t line = 0;   // of its row, for the message of a pair given twice
    std::size_t column = 0;  // of its loan
};

struct LoanRow {
    std::string concept_code;
    LoanBuffer record{};
};

// The rows of `table` parsed on this thread and written on a thread of its
// own, a batch at a time: reading a row takes about as long as writing it.
// A fault on either side ends both; the caller's transaction is rolled back.
template <typename Row, typename Parse, typename WriteBatch>
void write_as_read(const TablesReader& reader, std::string_view table, const Parse& parse,
                   const WriteBatch& write_batch) {
    constexpr std::size_t kWaiting = 8;
    BatchWriter<std::vector<Row>> writing{write_batch, kWaiting};
    std::vector<Row> batch;
    batch.reserve(kBatch);
    reader.read(table, [&](const TableRow& row) {
        batch.push_back(parse(row));
        if (batch.size() == kBatch) {
            batch = writing.hand_over(std::move(batch));
            batch.clear();
        }
    });
    if (!batch.empty()) static_cast<void>(writing.hand_over(std::move(batch)));
    writing.finish();
}

// After a batch of balances from `first` on failed to go in: the first row
// whose pair the table holds at another position, named by its row.
std::optional<CsvError> balance_given_twice(const TablesReader& reader, db::Connection& connection,
                                            const std::vector<BalanceRow>& batch,
                                            std::int64_t first) {
    db::Statement held =
        connection.prepare("SELECT position FROM balances WHERE loan = ?1 AND concept = ?2");
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const Balance& balance = batch[i].balance;
        held.reset();
        held.bind(1, balance.loan).bind(2, balance.concept_code);
        if (!held.step()) return std::nullopt;  // the rows from here on never went in
        if (held.integer(0) == first + static_cast<std::int64_t>(i)) continue;
        return CsvError{reader.path_of("balances") + ":" + std::to_string(batch[i].line) +
                        ": column " + std::to_string(batch[i].column) +
                        " (loan): the balance of loan " + quoted_text(balance.loan) + ", concept " +
                        quoted_text(balance.concept_code) + " twice"};
    }
    return std::nullopt;
}

// Every table into the new database: the small ones as read, then the
// balances and the loans as their files are read.
void write_tables(const TablesReader& reader, const SmallTables& tables, db::NewDatabase& database,
                  db::PayrollWriter& writer, db::NewDatabaseSummary& made) {
    for (const PeriodRow& period : tables.periods) writer.period(period.code, period.data);
    for (const PayrollTypeRow& type : tables.payroll_types) {
        writer.payroll_type(type.code, type.record);
    }
    writer.settings(tables.settings);
    for (std::size_t i = 0; i < tables.settings.concepts.size(); ++i) {
        writer.concept_row(static_cast<std::int64_t>(i + 1), tables.settings.concepts[i]);
    }
    // The database keeps each balance pair once: a second is found by its
    // insert, named by its row.
    write_as_read<BalanceRow>(
        reader, "balances",
        [&](const TableRow& row) {
            return BalanceRow{{std::string{row.own(0)}, std::string{row.own(1)}, row.own_number(2)},
                              row.line(),
                              row.column_number(0)};
        },
        [&](const std::vector<BalanceRow>& batch) {
            const std::int64_t first = made.balances + 1;
            try {
                for (const BalanceRow& row : batch) writer.balance(++made.balances, row.balance);
                writer.flush();
            } catch (const db::BadDatabase&) {
                if (auto twice = balance_given_twice(reader, database.connection(), batch, first)) {
                    throw *twice;
                }
                throw;
            }
        });
    write_as_read<LoanRow>(
        reader, "loans",
        [&](const TableRow& row) {
            LoanRow loan{std::string{row.own(0)}, {}};
            if (tables.concept_codes.find(loan.concept_code) == tables.concept_codes.end()) {
                row.fail(0, "no concept " + quoted_text(loan.concept_code) + " in concepts.csv");
            }
            row.fill(loan.record.data());
            return loan;
        },
        [&](const std::vector<LoanRow>& batch) {
            for (const LoanRow& loan : batch) {
                writer.loan(++made.loans, loan.concept_code, loan.record);
            }
            writer.flush();
        });
}

}  // namespace

db::NewDatabaseSummary import_csv_tables(const std::string& folder, const std::string& path,
                                         const CsvTablesFormat& format) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(folder, error);
    if (!std::filesystem::exists(status)) {
        // Missing, or out of reach: told as every file that cannot be read is.
        throw CsvError{folder + ": cannot read: " +
                       (error ? error.message() : std::string{"No such file or directory"})};
    }
    if (!std::filesystem::is_directory(status)) {
        throw CsvError{folder + ": not a folder of CSV files"};
    }
    const TablesReader reader{folder, format};
    const SmallTables tables = read_small_tables(reader);
    db::NewDatabaseSummary made;
    std::vector<std::string> codes;
    for (const PeriodRow& period : tables.periods) codes.push_back(period.code);
    made.period = codes_of(codes);
    codes.clear();
    for (const PayrollTypeRow& type : tables.payroll_types) codes.push_back(type.code);
    made.payroll_type = codes_of(codes);
    made.concepts = static_cast<std::int64_t>(tables.settings.concepts.size());

    db::NewDatabase database{path};
    {
        // The writer's statements go before the database is published.
        db::Transaction transaction{database.connection()};
        db::PayrollWriter writer{database.connection()};
        write_tables(reader, tables, database, writer, made);
        transaction.commit();
    }
    database.publish();
    return made;
}

}  // namespace talvo::standin::tables
