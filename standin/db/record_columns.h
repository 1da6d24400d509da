// How a record buffer is held in a table: one column per field of its layout,
// named after the field without its prefix, in lower case (MSP:F_Ult_Int is
// f_ult_int), in the layout's order. Texts are TEXT up to the field's room
// less its NUL, reals are numbers, the integer is an INTEGER within 32 bits,
// dates are 'YYYY-MM-DD'. NULL is a field left out: zero bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "standin/db/row_inserter.h"
#include "standin/db/sqlite.h"

namespace talvo::standin::db {

std::string column_name(const records::FieldSpec& field);

// The column names of `record`'s fields, in its order.
std::vector<std::string> column_names(const records::RecordSpec& record);
// "empleado, prestamo, ..." for a SELECT or an INSERT.
std::string column_list(const records::RecordSpec& record);
// "?N, ?N+1, ..." with one parameter per field, the first numbered `first`.
std::string parameter_list(const records::RecordSpec& record, int first);

// Where a row is, for messages: "loans, position 12".
struct RowPlace {
    std::string_view database;
    std::string_view table;
    std::int64_t position;
};

// Fills `buffer` from the columns starting at `first`; throws BadDatabase
// naming the row and column of a value that does not fit its field.
void read_record(const Statement& row, int first, const records::RecordSpec& record,
                 unsigned char* buffer, const RowPlace& place);

// Binds every field of `buffer` to the parameters starting at `first`.
void bind_record(Statement& statement, int first, const records::RecordSpec& record,
                 const unsigned char* buffer);

// Every field of `buffer` as the next values of `row`.
void insert_record(RowInserter& row, const records::RecordSpec& record,
                   const unsigned char* buffer);

// A text column that must fit `room` bytes with its NUL, with no NUL of its
// own and every byte UTF-8, as a run file's texts.
std::string read_text(const Statement& row, int column, std::size_t room, const RowPlace& place,
                      std::string_view column_name);

[[noreturn]] void bad_value(const RowPlace& place, std::string_view column, std::string_view what);

}  // namespace talvo::standin::db
