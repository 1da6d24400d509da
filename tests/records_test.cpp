#include "core/records.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "talvo/host_abi.h"

namespace talvo::records {
namespace {

// A text goes in with a NUL, cut to the field's room; an empty view, which
// may have no data at all, clears the field.
TEST(RecordText, SetIsCutToTheRoomAndEndsWithANul) {
    const std::size_t room = MSP_PRESTAMO.room;
    const std::pair<std::string, std::string> cases[] = {
        {"P-1", "P-1"},
        {std::string(room - 1, 'x'), std::string(room - 1, 'x')},
        {std::string(room + 5, 'y'), std::string(room - 1, 'y')},
    };
    for (const auto& [text, stored] : cases) {
        RecordBuffer<RecordId::Loan> record{};
        record.fill('#');
        EXPECT_EQ(set(record, MSP_PRESTAMO, text), text == stored) << text;
        EXPECT_EQ(get(record, MSP_PRESTAMO), stored) << text;
    }
    RecordBuffer<RecordId::Loan> record{};
    record.fill('#');
    EXPECT_TRUE(set(record, MSP_PRESTAMO, std::string_view{}));
    EXPECT_EQ(get(record, MSP_PRESTAMO), "");
}

}  // namespace
}  // namespace talvo::records
