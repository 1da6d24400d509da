/*
 * Carries records between table rows and the byte buffers of their layouts by walking the fields
 * of a RecordSpec in order. Reading goes from read_record through read_field, which checks each
 * value before setting it and ends in bad_value when it does not fit. Writing goes through
 * stored_value, which hands each field to a sink: bind_record's sink fills numbered parameters,
 * insert_record's the next values of a RowInserter. Columns are matched to fields by position
 * alone, so the SQL must name them in the order column_list gives.
 */
#include "standin/db/record_columns.h"

#include <cctype>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "standin/output/utf8_text.h"
#include "standin/run_file/run_file_values.h"

namespace talvo::standin::db {
namespace {

using records::FieldKind;

// The second half of a type message, as in "expected an integer, found a text".
std::string_view found(Statement::Type type) noexcept {
    switch (type) {
        case Statement::Type::Integer:
            return "found an integer";
        case Statement::Type::Real:
            return "found a real";
        case Statement::Type::Text:
            return "found a text";
        case Statement::Type::Blob:
            return "found a blob";
        case Statement::Type::Null:
            return "found NULL";
    }
    return "";
}

// Why a text cannot be used as a run file's text would be: a NUL inside (the
// host would read it cut there), bytes that are not UTF-8, or more than fits
// `room` bytes with its NUL.
std::optional<std::string> text_problem(std::string_view text, std::size_t room) {
    // A prefix shorter than the text means a NUL follows it. Bytes are counted from 1 in the
    // message: with two bytes before the NUL, it is byte 3.
    const std::string_view before = before_nul(text);
    if (before.size() < text.size()) {
        return "text holds a NUL at byte " + std::to_string(before.size() + 1);
    }
    // The well-formed prefix stops just before the first bad byte, hence the + 1.
    if (const std::size_t valid = well_formed_prefix(text); valid < text.size()) {
        return quoted_text(text) + " is not UTF-8 (byte " + std::to_string(valid + 1) + ")";
    }
    return misfit(text, room);
}

// The text of a column, checked as a run file's; "" for NULL. `name` gives
// the column's name for a message only: most values fit, and the name of a
// field is made anew each time.
template <typename Name>
std::string_view checked_text(const Statement& row, int column, std::size_t room,
                              const RowPlace& place, const Name& name) {
    const Statement::Type type = row.type(column);
    // NULL and an empty text give the same result here, so callers cannot tell them apart.
    if (type == Statement::Type::Null) return {};
    if (type != Statement::Type::Text) {
        bad_value(place, name(), "expected a text, " + std::string{found(type)});
    }
    const std::string_view text = row.text(column);
    if (auto problem = text_problem(text, room)) bad_value(place, name(), *problem);
    return text;
}

void read_field(const Statement& row, int column, const records::FieldSpec& field,
                unsigned char* buffer, const RowPlace& place) {
    const Statement::Type type = row.type(column);
    // Does not return, since bad_value throws: the code after a call to it runs only for a value
    // of the right type.
    const auto wrong = [&](std::string_view expected) {
        bad_value(place, column_name(field),
                  std::string{expected} + ", " + std::string{found(type)});
    };
    // Nothing is written for NULL, so the zero bytes must be in the buffer already: one reused
    // from another row would keep that row's value.
    if (type == Statement::Type::Null) return;  // left out: zero bytes
    switch (field.kind) {
        case FieldKind::Text: {
            const std::string_view text =
                checked_text(row, column, field.width, place, [&] { return column_name(field); });
            records::set_text(buffer, field, text);
            return;
        }
        case FieldKind::Real:
            // A whole amount such as 1500 may be held as an INTEGER, so both number types are
            // taken.
            if (type != Statement::Type::Real && type != Statement::Type::Integer) {
                wrong("expected a number");
            }
            records::set_real(buffer, field, row.real(column));
            return;
        case FieldKind::Integer: {
            if (type != Statement::Type::Integer) wrong("expected an integer");
            const std::int64_t value = row.integer(column);
            // SQLite integers have 64 bits and the field 32. Unchecked, the cast below would turn
            // 2147483648 into -2147483648.
            if (value < std::numeric_limits<std::int32_t>::min() ||
                value > std::numeric_limits<std::int32_t>::max()) {
                bad_value(place, column_name(field),
                          std::to_string(value) + " is outside the 32-bit signed range");
            }
            records::set_integer(buffer, field, static_cast<std::int32_t>(value));
            return;
        }
        case FieldKind::Date: {
            if (type != Statement::Type::Text) wrong("expected a date text");
            const std::string_view text = row.text(column);
            const auto date = parse_date(text);
            // The shape alone is not enough: a 30 February is refused too.
            if (!date) {
                bad_value(place, column_name(field),
                          quoted_text(text) + " is not a calendar date YYYY-MM-DD");
            }
            records::set_date(buffer, field, *date);
            return;
        }
    }
}

// Hands `sink` the value of `field` in `buffer` as it is stored: a text, a
// real, an integer, or std::nullopt for no date.
template <typename Sink>
void stored_value(const records::FieldSpec& field, const unsigned char* buffer, const Sink& sink) {
    switch (field.kind) {
        case FieldKind::Text:
            sink(records::get_text(buffer, field));
            return;
        case FieldKind::Real:
            sink(records::get_real(buffer, field));
            return;
        case FieldKind::Integer:
            // Widened to 64 bits because a 32-bit value would suit the integer and the real
            // overload of RowInserter::value equally well, and the call would not compile.
            sink(std::int64_t{records::get_integer(buffer, field)});
            return;
        case FieldKind::Date: {
            const auto text = iso_date(records::get_date(buffer, field));
            if (text) {
                // A sink must not keep this view, since `text` is gone when the case ends.
                sink(std::string_view{*text});
            } else {
                sink(std::nullopt);
            }
            return;
        }
    }
}

}  // namespace

std::string column_name(const records::FieldSpec& field) {
    // Without a colon, find gives npos, and npos + 1 wraps round to 0: the whole name is kept.
    std::string name{field.name.substr(field.name.find(':') + 1)};
    // tolower is undefined for a negative char, hence the cast to unsigned char first.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

std::vector<std::string> column_names(const records::RecordSpec& record) {
    std::vector<std::string> names;
    for (const records::FieldSpec& field : record.fields) names.push_back(column_name(field));
    return names;
}

std::string column_list(const records::RecordSpec& record) {
    std::string list;
    for (const records::FieldSpec& field : record.fields) {
        if (!list.empty()) list += ", ";
        list += column_name(field);
    }
    return list;
}

std::string parameter_list(const records::RecordSpec& record, int first) {
    std::string list;
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
        if (!list.empty()) list += ", ";
        // Numbered explicitly, so that the caller can keep the lower numbers for columns of its
        // own: three fields from 2 give "?2, ?3, ?4".
        list += "?" + std::to_string(first + static_cast<int>(i));
    }
    return list;
}

void bad_value(const RowPlace& place, std::string_view column, std::string_view what) {
    throw BadDatabase{std::string{place.database} + ": " + std::string{place.table} +
                      ", position " + std::to_string(place.position) + ", " + std::string{column} +
                      ": " + std::string{what}};
}

std::string read_text(const Statement& row, int column, std::size_t room, const RowPlace& place,
                      std::string_view name) {
    // Copies the text, so the result does not depend on the row staying current.
    return std::string{checked_text(row, column, room, place, [name] { return name; })};
}

// Stops at the first bad value by throwing, with the fields before it already set, so the buffer
// is not to be used after a failure.
void read_record(const Statement& row, int first, const records::RecordSpec& record,
                 unsigned char* buffer, const RowPlace& place) {
    int column = first;
    for (const records::FieldSpec& field : record.fields) {
        read_field(row, column++, field, buffer, place);
    }
}

void bind_record(Statement& statement, int first, const records::RecordSpec& record,
                 const unsigned char* buffer) {
    int index = first;
    for (const records::FieldSpec& field : record.fields) {
        stored_value(field, buffer, [&](auto value) {
            // Decided at compile time, as the lambda is built once for each type stored_value can
            // hand over, and nullopt needs the call without a value.
            if constexpr (std::is_same_v<decltype(value), std::nullopt_t>) {
                statement.bind_null(index);
            } else {
                statement.bind(index, value);
            }
        });
        // Moves on once per field, NULL or not, which keeps the later fields on their own
        // parameters.
        ++index;
    }
}

// Appends exactly one value per field, a NULL for a missing date: one too few would shift all that
// follows into the wrong columns. Values for columns ahead of the record's must be given to `row`
// first.
void insert_record(RowInserter& row, const records::RecordSpec& record,
                   const unsigned char* buffer) {
    for (const records::FieldSpec& field : record.fields) {
        stored_value(field, buffer, [&](auto value) {
            if constexpr (std::is_same_v<decltype(value), std::nullopt_t>) {
                row.null();
            } else {
                row.value(value);
            }
        });
    }
}

}  // namespace talvo::standin::db
