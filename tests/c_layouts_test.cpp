// The C layouts of talvo/host_records.h against the module's own table: the
// same fields in the same order, each with the same offset, width, kind and
// access, so a C host positions exactly the bytes the module reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/dates.h"
#include "core/records.h"
#include "talvo/host_abi.h"
#include "talvo/host_records.h"

// Defined in c_layouts_c.c. C linkage lets the two object files agree on its name, and its count
// is taken by a C compiler from the same header.
extern "C" int talvo_c_layouts_field_count(void);

namespace talvo::records {
namespace {

using Row = std::tuple<std::string, std::string, int, int, int, int>;

int c_kind(FieldKind kind) {
    switch (kind) {
        case FieldKind::Text:
            return TALVO_TEXT;
        case FieldKind::Real:
            return TALVO_REAL;
        case FieldKind::Integer:
            return TALVO_INTEGER;
        case FieldKind::Date:
            return TALVO_DATE;
    }
    return 0;
}

int c_access(Access access) {
    switch (access) {
        case Access::Read:
            return TALVO_R;
        case Access::ReadWrite:
            return TALVO_RW;
        case Access::Write:
            return TALVO_W;
    }
    return 0;
}

std::vector<Row> module_rows() {
    std::vector<Row> rows;
    for (const RecordSpec& record : kAllRecords) {
        for (const FieldSpec& field : record.fields) {
            // The trace line is the one text written blank-padded to its
            // width without a NUL (records::set_padded).
            const int kind = record.name == "RRU:RECORD" ? TALVO_PADDED_TEXT : c_kind(field.kind);
            rows.emplace_back(record.name, field.name, field.offset, field.width, kind,
                              c_access(field.access));
        }
    }
    return rows;
}

std::vector<Row> c_rows() {
    std::vector<Row> rows;
// The header's list calls this macro once per field, so each field becomes one emplace_back.
#define TALVO_ROW(record, field, offset, width, kind, access) \
    rows.emplace_back(record, field, offset, width, kind, access);
    TALVO_HOST_FIELDS(TALVO_ROW)
#undef TALVO_ROW
    return rows;
}

TEST(CLayouts, ListEveryFieldOfTheModuleTableExactly) {
    const std::vector<Row> expected = module_rows();
    const std::vector<Row> actual = c_rows();
    // Ends the test on a difference, since the loop indexes both lists by the length of one.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i], expected[i]) << "field " << i << ": " << std::get<1>(expected[i]);
    }
    // The list compiled as C sees the same header.
    EXPECT_EQ(talvo_c_layouts_field_count(), static_cast<int>(expected.size()));
}

// The host system's own layout, written out independently of both tables: a
// field moved in the header and the module's table together still fails here.
// Texts give their room; MSP:Tipo_Ano's room is this module's choice.
TEST(CLayouts, HeaderHoldsTheHostSystemsLayout) {
    using Place = std::tuple<std::string, int, int, int>;  // field, offset, width, access
    const Place host_system[] = {
        {"MSP:EMPLEADO", 0, 21, TALVO_R},     {"MSP:PRESTAMO", 21, 57, TALVO_R},
        {"MSP:F_Prestamo", 78, 4, TALVO_R},   {"MSP:Vlr_Base", 82, 8, TALVO_R},
        {"MSP:MONTO_T", 90, 8, TALVO_R},      {"MSP:ACUM_PAG", 98, 8, TALVO_R},
        {"MSP:Pag_Interes", 127, 2, TALVO_R}, {"MSP:I", 129, 8, TALVO_R},
        {"MSP:Per_I", 145, 4, TALVO_RW},      {"MSP:F_Ult_Int", 161, 4, TALVO_RW},
        {"MSP:Cuota", 167, 8, TALVO_R},       {"MSP:Prc_Cargo", 175, 8, TALVO_R},
        {"MSP:Tipo_Ano", 185, 21, TALVO_R},   {"CMP:CONCEPTO", 36, 10, TALVO_R},
        {"CMP:CPTO_I", 46, 5, TALVO_R},       {"CMP:Vlr_I_Exc", 51, 8, TALVO_R},
        {"CMP:CPTO_C", 69, 13, TALVO_R},      {"CMP:Vlr_Minimo", 82, 8, TALVO_R},
        {"CPR:F_Ini", 203, 4, TALVO_R},       {"CPR:F_Fin", 207, 4, TALVO_R},
        {"TNM:Fct_Den", 36, 8, TALVO_R},      {"TNM:Fct_Num", 44, 8, TALVO_R},
        {"TNM:Dias", 52, 8, TALVO_R},         {"RRU:Linea", 0, 1500, TALVO_W},
        {"TAB_N:Concepto", 0, 5, TALVO_W},    {"TAB_N:Valor", 13, 8, TALVO_W},
    };
    std::vector<Place> header;
#define TALVO_PLACE(record, field, offset, width, kind, access) \
    header.emplace_back(field, offset, width, access);
    TALVO_HOST_FIELDS(TALVO_PLACE)
#undef TALVO_PLACE
    ASSERT_EQ(header.size(), std::size(host_system));
    for (std::size_t i = 0; i < header.size(); ++i)
        EXPECT_EQ(header[i], host_system[i]) << std::get<0>(host_system[i]);
}

TEST(CLayouts, MinimumSizesEndAtTheLastField) {
    const std::pair<const RecordSpec*, int> cases[] = {
        {&kLoanRecord, TALVO_MSP_RECORD_MIN_SIZE},
        {&kConceptRecord, TALVO_CMP_RECORD_MIN_SIZE},
        {&kPeriodRecord, TALVO_CPR_RECORD_MIN_SIZE},
        {&kPayrollTypeRecord, TALVO_TNM_RECORD_MIN_SIZE},
        {&kTraceRecord, TALVO_RRU_RECORD_MIN_SIZE},
        {&kEntryRecord, TALVO_TAB_N_MIN_SIZE},
    };
    for (const auto& [record, min_size] : cases) {
        int end = 0;
        for (const FieldSpec& field : record->fields)
            end = std::max(end, field.offset + field.width);
        EXPECT_EQ(min_size, end) << record->name;
    }
}

TEST(CLayouts, StoredDateBytesAreDayMonthAndLittleEndianYear) {
    const StoredDate date = dates::stored_date(738945);  // 29.02.2024
    ASSERT_EQ(TALVO_DATE_WIDTH, static_cast<int>(date.bytes.size()));
    EXPECT_EQ(date.bytes[TALVO_DATE_DAY], 29);
    EXPECT_EQ(date.bytes[TALVO_DATE_MONTH], 2);
    // 2024 is 0x07E8, stored as E8 then 07: 232 | 7 << 8 is 232 + 1792. The shift binds tighter
    // than the |.
    EXPECT_EQ(date.bytes[TALVO_DATE_YEAR] | date.bytes[TALVO_DATE_YEAR + 1] << 8, 2024);

    StoredDate built;
    built.bytes[TALVO_DATE_DAY] = 1;
    built.bytes[TALVO_DATE_MONTH] = 1;
    built.bytes[TALVO_DATE_YEAR] = 2025 & 0xff;
    built.bytes[TALVO_DATE_YEAR + 1] = 2025 >> 8;
    // 307 days after the date above: 306 from 29 February to 31 December 2024, and one more to 1
    // January 2025.
    EXPECT_EQ(dates::day_number(built), 739252);
    // A date left unset counts as day 0.
    EXPECT_EQ(dates::day_number(StoredDate{}), 0);
}

}  // namespace
}  // namespace talvo::records
