/*
 * Describes the CSV file of each table and converts dates between their written and stored forms.
 * Export and import both take their columns from the same shapes, which is what lets a written
 * file be read back. Dates pass through the run file's year-month-day form in both directions:
 * reading rearranges the parts into it, and writing takes them out of it. The heading map is
 * checked against the shapes as it is read, so import can look headings up by the exact names the
 * shapes hold.
 */
#include "standin/tables/csv_tables.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "standin/compare/postings_csv.h"
#include "standin/run_file/run_file_values.h"

namespace talvo::standin::tables {
namespace {

std::string lower(std::string_view text) {
    std::string out{text};
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Digits only, as a number; nullopt for anything else.
std::optional<unsigned> digits_of(std::string_view text) {
    // An empty part is no number, not zero. The sum has no overflow check; the parts that
    // read_date passes have two or four characters, so it stays within 9999.
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

// Views into the text given to parts_of, valid only as long as that text is.
struct DayMonthYear {
    std::string_view day, month, year;
};

// The parts of `text` in `format`, by their places.
std::optional<DayMonthYear> parts_of(std::string_view text, DateFormat format) {
    // Only the length and the separators are checked here. "2024-0x-01" still comes apart as Iso,
    // and is refused later by digits_of.
    switch (format) {
        case DateFormat::Iso:
            if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
            return DayMonthYear{text.substr(8, 2), text.substr(5, 2), text.substr(0, 4)};
        case DateFormat::DayMonthYearDots:
        case DateFormat::DayMonthYearSlashes: {
            const char mark = format == DateFormat::DayMonthYearDots ? '.' : '/';
            if (text.size() != 10 || text[2] != mark || text[5] != mark) return std::nullopt;
            return DayMonthYear{text.substr(0, 2), text.substr(3, 2), text.substr(6, 4)};
        }
        case DateFormat::Compact:
            break;
    }
    // With no separators the length is the only check: "20240131" gives year 2024, month 01 and
    // day 31.
    if (text.size() != 8) return std::nullopt;
    return DayMonthYear{text.substr(6, 2), text.substr(4, 2), text.substr(0, 4)};
}

}  // namespace

// Built on the first call and kept, so references to a shape stay valid. Import reads own columns
// by index, so their order within an entry matters as much as their names. For periods the
// required count is 1: code must have a column, while GLO:ANO and GLO:MES may be absent.
const std::vector<TableShape>& csv_tables() {
    static const std::vector<TableShape> kTables{
        {"periods",
         "periods.csv",
         {"code", "GLO:ANO", "GLO:MES"},
         1,
         &records::kPeriodRecord,
         true},
        {"payroll_types", "payroll_types.csv", {"code"}, 1, &records::kPayrollTypeRecord, true},
        {"settings", "settings.csv", {"name", "value"}, 2, nullptr, false},
        {"concept_settings",
         "concept_settings.csv",
         {"concept", "name", "value"},
         3,
         nullptr,
         false},
        {"concepts", "concepts.csv", {}, 0, &records::kConceptRecord, true},
        {"balances", "balances.csv", {"loan", "concept", "balance"}, 3, nullptr, false},
        {"loans", "loans.csv", {"concept"}, 1, &records::kLoanRecord, true},
    };
    return kTables;
}

// Import finds a record's first field at the index equal to the number of own columns, so these
// must come first.
std::vector<std::string_view> column_names(const TableShape& shape) {
    std::vector<std::string_view> names = shape.own_columns;
    if (shape.record != nullptr) {
        for (const records::FieldSpec& field : shape.record->fields) names.push_back(field.name);
    }
    return names;
}

std::optional<DateFormat> date_format_named(std::string_view name) {
    if (name == "YYYY-MM-DD") return DateFormat::Iso;
    if (name == "DD.MM.YYYY") return DateFormat::DayMonthYearDots;
    if (name == "DD/MM/YYYY") return DateFormat::DayMonthYearSlashes;
    if (name == "YYYYMMDD") return DateFormat::Compact;
    return std::nullopt;
}

std::optional<records::StoredDate> read_date(std::string_view text, DateFormat format) {
    // An empty text succeeds with an empty date; nullopt is kept for text that cannot be read,
    // which import reports as an error.
    if (text.empty()) return records::StoredDate{};
    const std::optional<DayMonthYear> parts = parts_of(text, format);
    if (!parts) return std::nullopt;
    const auto day = digits_of(parts->day);
    const auto month = digits_of(parts->month);
    const auto year = digits_of(parts->year);
    if (!day || !month || !year) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(*year)},
                                           std::chrono::month{*month}, std::chrono::day{*day}};
    // Catches days the month does not have: 29.02.2024 passes, 29.02.2023 does not.
    if (!date.ok()) return std::nullopt;
    // The run file's own form, so that both are checked alike.
    std::string iso{parts->year};
    iso += '-';
    iso += parts->month;
    iso += '-';
    iso += parts->day;
    // "31.01.2024" arrives here as "2024-01-31", and parse_date has the last word on whether it
    // can be stored.
    return parse_date(iso);
}

std::string written_date(records::StoredDate date, DateFormat format) {
    const std::optional<std::string> iso = iso_date(date);
    // No date becomes an empty field, which read_date turns back into an empty date.
    if (!iso) return {};
    // A year past 9999 has more digits: it stays in the run file's form.
    if (format == DateFormat::Iso || iso->size() != 10) return *iso;
    // The length of 10 checked above is what makes these fixed places right.
    const std::string_view text{*iso};
    const std::string year{text.substr(0, 4)};
    const std::string month{text.substr(5, 2)};
    const std::string day{text.substr(8, 2)};
    switch (format) {
        case DateFormat::DayMonthYearDots:
            return day + "." + month + "." + year;
        case DateFormat::DayMonthYearSlashes:
            return day + "/" + month + "/" + year;
        case DateFormat::Compact:
            return year + month + day;
        case DateFormat::Iso:
            break;
    }
    return *iso;
}

NameMap<NameMap<std::string>> read_table_columns(const std::string& path) {
    NameMap<NameMap<std::string>> headings;
    compare::read_csv(
        path, {{"table", true}, {"field", true}, {"column", true}},
        [&](const compare::CsvRow& row) {
            const std::string table = lower(row.field(0));
            const auto shape = std::find_if(csv_tables().begin(), csv_tables().end(),
                                            [&](const TableShape& s) { return s.table == table; });
            if (shape == csv_tables().end()) {
                // The failure does not return, so the shape used below is a real entry.
                row.fail(0, "not a table: " + quoted_text(row.field(0)));
            }
            const std::vector<std::string_view> names = column_names(*shape);
            const auto name = std::find_if(names.begin(), names.end(), [&](std::string_view n) {
                // Case is ignored on both sides, so "msp:prestamo" finds MSP:PRESTAMO.
                return lower(n) == lower(row.field(1));
            });
            if (name == names.end()) {
                row.fail(1, "not a column of " + std::string{shape->file} + ": " +
                                quoted_text(row.field(1)));
            }
            if (row.field(2).empty()) row.fail(2, "no column");
            // The key is the name as the shape spells it, since import looks it up that way, and
            // the heading is in lower case like the ones import makes by default. As the spelling
            // is settled first, the same field given in two different cases still counts as given
            // twice.
            if (!headings[table].try_emplace(std::string{*name}, lower(row.field(2))).second) {
                row.fail(1, quoted_text(*name) + " of " + table + " is given twice");
            }
        });
    return headings;
}

}  // namespace talvo::standin::tables
