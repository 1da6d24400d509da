// A payroll as a set of CSV files, one per table, as spreadsheets and other
// payroll systems keep it: loans.csv, concepts.csv, balances.csv,
// settings.csv, concept_settings.csv, periods.csv and payroll_types.csv.
//
// A record's columns are named as the record layouts name its fields
// (MSP:PRESTAMO, CMP:CPTO_I, CPR:F_Fin, ...), after a table's own columns:
//
//   loans.csv             concept, MSP:...        (the loan's CMP:CONCEPTO)
//   concepts.csv          CMP:...
//   balances.csv          loan, concept, balance  (what O_SLDMSP answers)
//   settings.csv          name, value             (LEERVSV)
//   concept_settings.csv  concept, name, value    (VARCPTGEN)
//   periods.csv           code, GLO:ANO, GLO:MES, CPR:...
//   payroll_types.csv     code, TNM:...
//
// Values are checked as a run file's are: a text fits its room and is kept
// as given, blanks included; an integer is whole and within 32 bits; a date
// is a calendar day in the date format; a real is a number in the number
// format (exported_numbers.h). An empty field is a field left out (zero
// bytes). A table's own columns are required but GLO:ANO and GLO:MES, which
// are empty when left out; a record's fields are optional.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "standin/compare/exported_numbers.h"
#include "standin/db/payroll_writer.h"
#include "standin/db/sqlite.h"
#include "standin/run_data.h"

namespace talvo::standin::tables {

struct TableShape {
    std::string_view table;  // the database's table: "loans"
    std::string_view file;   // "loans.csv"
    std::vector<std::string_view> own_columns;
    std::size_t required_own = 0;                 // the first of them, which every file has
    const records::RecordSpec* record = nullptr;  // null: no record columns
    bool required = true;                         // the file must be there
};

// The seven tables, in the order they are read.
const std::vector<TableShape>& csv_tables();

// The columns of a table's file: its own, then its record's fields.
std::vector<std::string_view> column_names(const TableShape& shape);

enum class DateFormat : std::uint8_t { Iso, DayMonthYearDots, DayMonthYearSlashes, Compact };

// "YYYY-MM-DD", "DD.MM.YYYY", "DD/MM/YYYY", "YYYYMMDD"; nullopt for another name.
std::optional<DateFormat> date_format_named(std::string_view name);
// A date written in `format` as the stored date it names; "" is no date.
std::optional<records::StoredDate> read_date(std::string_view text, DateFormat format);
// A stored date in `format`; "" for no date.
std::string written_date(records::StoredDate date, DateFormat format);

struct CsvTablesFormat {
    // By table and field (or own column): the heading it has in the file.
    // A table with any heading mapped may hold columns of its own, which
    // are ignored; in any other file a heading that names no column is an
    // error.
    NameMap<NameMap<std::string>> headings;
    DateFormat dates = DateFormat::Iso;
    compare::NumberFormat numbers;
};

// `--columns FILE`: `table,field,column`.
NameMap<NameMap<std::string>> read_table_columns(const std::string& path);

// Reads the tables of `folder` into a new database at `path`, published
// whole once every file has read. Throws compare::CsvError naming the file,
// line and column of the first value that cannot be used (nothing is left
// at `path`), or the database's errors as import does.
db::NewDatabaseSummary import_csv_tables(const std::string& folder, const std::string& path,
                                         const CsvTablesFormat& format);

// Writes one table of the database as its file reads back: every row, in
// the database's order, dates in `dates`, numbers with the fewest digits
// that read back as the same real.
void write_csv_table(db::Connection& connection, const TableShape& shape, DateFormat dates,
                     std::ostream& out);

}  // namespace talvo::standin::tables
