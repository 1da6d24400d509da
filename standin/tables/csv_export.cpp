// `talvo export --csv`: each table as its file, read back by import --csv to
// the same rows.
#include <charconv>
#include <cmath>
#include <string>

#include "standin/compare/compare_outputs.h"
#include "standin/db/record_columns.h"
#include "standin/tables/csv_tables.h"

namespace talvo::standin::tables {
namespace {

// A table's own column as the database names it: "GLO:ANO" is glo_ano.
std::string own_column(std::string_view name) {
    std::string column{name};
    for (char& c : column) {
        c = c == ':' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return column;
}

// Tables that import fills by position are written back in that order, so the rows of loans,
// concepts and balances keep the order of their file. The other four are sorted by their code or
// name columns instead.
std::string_view order_of(const TableShape& shape) {
    if (shape.table == "periods" || shape.table == "payroll_types") return "code";
    if (shape.table == "settings") return "name";
    if (shape.table == "concept_settings") return "concept, name";
    return "position";
}

// The fewest digits that read back as the same real, -0 kept; with no
// exponent where a spreadsheet shows none (1000000, not 1e+06).
void append_real(std::string& out, double value) {
    char text[128];
    const double size = std::fabs(value);
    // Zero is tested apart because it lies below 1e-6 yet is written plainly. Within these bounds
    // 1500000 gives 1500000, while 0.0000005 gives 5e-07. The upper bound also keeps the fixed
    // form to at most 21 digits before the point, well inside the 128 bytes.
    const bool plain = size == 0 || (size >= 1e-6 && size < 1e21);
    const auto written =
        plain ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
              : std::to_chars(text, text + sizeof text, value);
    out.append(text, written.ptr);
}

void append_field(std::string& out, const unsigned char* buffer, const records::FieldSpec& field,
                  DateFormat dates) {
    switch (field.kind) {
        case records::FieldKind::Text:
            compare::append_csv_field(out, records::get_text(buffer, field));
            return;
        case records::FieldKind::Real:
            append_real(out, records::get_real(buffer, field));
            return;
        case records::FieldKind::Integer:
            out += std::to_string(records::get_integer(buffer, field));
            return;
        case records::FieldKind::Date:
            out += written_date(records::get_date(buffer, field), dates);
            return;
    }
}

}  // namespace

// The header, the SELECT list and the fields of each row all follow one order, own columns and
// then record fields. Changing it in one place alone would put values under the wrong heading.
void write_csv_table(db::Connection& connection, const TableShape& shape, DateFormat dates,
                     std::ostream& out) {
    std::string line;
    for (const std::string_view name : column_names(shape)) {
        if (!line.empty()) line += ',';
        compare::append_csv_field(line, name);
    }
    out << line << '\n';

    std::string columns;
    for (const std::string_view name : shape.own_columns) {
        columns += (columns.empty() ? "" : ", ") + own_column(name);
    }
    if (shape.record != nullptr) {
        columns += (columns.empty() ? "" : ", ") + db::column_list(*shape.record);
    }
    db::Statement rows =
        connection.prepare("SELECT " + columns + " FROM " + std::string{shape.table} +
                           " ORDER BY " + std::string{order_of(shape)});
    std::vector<unsigned char> buffer(shape.record != nullptr ? shape.record->size : 0);
    std::int64_t row_number = 0;
    while (rows.step()) {
        ++row_number;
        line.clear();
        // The commas of a row go by this count and not by whether the line is empty, since a first
        // value may itself be empty.
        int column = 0;
        for (const std::string_view name : shape.own_columns) {
            if (column > 0) line += ',';
            // The one own column that import reads as a number; the others go out as text.
            if (name == "balance") {
                append_real(line, rows.real(column));
            } else {
                compare::append_csv_field(line, rows.text(column));
            }
            ++column;
        }
        if (shape.record != nullptr) {
            // One buffer serves every row, so it is zeroed first and no byte of the row before can
            // carry over.
            std::fill(buffer.begin(), buffer.end(), 0);
            // Here the count equals the number of own columns, which is the index of the record's
            // first column in the SELECT. For concepts, with no own columns, it is 0.
            db::read_record(rows, column, *shape.record, buffer.data(),
                            {connection.path(), shape.table, row_number});
            for (const records::FieldSpec& field : shape.record->fields) {
                if (column++ > 0) line += ',';
                append_field(line, buffer.data(), field, dates);
            }
        }
        out << line << '\n';
    }
}

}  // namespace talvo::standin::tables
