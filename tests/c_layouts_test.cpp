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
#define TALVO_ROW(record, field, offset, width, kind, access) \
    rows.emplace_back(record, field, offset, width, kind, access);
    TALVO_HOST_FIELDS(TALVO_ROW)
#undef TALVO_ROW
    return rows;
}

TEST(CLayouts, ListEveryFieldOfTheModuleTableExactly) {
    const std::vector<Row> expected = module_rows();
    const std::vector<Row> actual = c_rows();
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i], expected[i]) << "field " << i << ": " << std::get<1>(expected[i]);
    }
    // The list compiled as C sees the same header.
    EXPECT_EQ(talvo_c_layouts_field_count(), static_cast<int>(expected.size()));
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
    EXPECT_EQ(date.bytes[TALVO_DATE_YEAR] | date.bytes[TALVO_DATE_YEAR + 1] << 8, 2024);

    StoredDate built;
    built.bytes[TALVO_DATE_DAY] = 1;
    built.bytes[TALVO_DATE_MONTH] = 1;
    built.bytes[TALVO_DATE_YEAR] = 2025 & 0xff;
    built.bytes[TALVO_DATE_YEAR + 1] = 2025 >> 8;
    EXPECT_EQ(dates::day_number(built), 739252);
    EXPECT_EQ(dates::day_number(StoredDate{}), 0);
}

}  // namespace
}  // namespace talvo::records
