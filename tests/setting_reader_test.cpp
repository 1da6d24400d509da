// The module's reading of a setting answer from its buffer: the text up to
// the first NUL the host wrote, cut to the buffer, whatever came before.
#include "host/services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "standin/libs/hostrt_control.h"

namespace talvo::host {
namespace {

std::string g_answer;

hostrt_text answer_given(void*, const char*, const char*, const char*, const char*,
                         const std::uint8_t*) {
    return {g_answer.data(), static_cast<std::uint32_t>(g_answer.size())};
}

TEST(SettingReader, ReadsEachAnswerUpToItsFirstNul) {
    const hostrt_services services{nullptr, &answer_given, nullptr};
    hostrt_set_services(&services, nullptr);
    const std::string room_full(TALVO_SETTING_TEXT_ROOM - 1, 'r');
    const std::pair<std::string, std::string> cases[] = {
        {"12", "12"},
        {std::string(40, 'x'), std::string(40, 'x')},  // past the in-place scan
        {std::string{"ab\0cd", 5}, "ab"},
        {std::string(2000, 'r'), room_full},  // cut to the buffer
        {"7", "7"},                           // nothing left of the longer answers
        {"", ""},
        {std::string(40, 'y') + std::string{"\0z", 2}, std::string(40, 'y')},
    };
    SettingReader reader;
    for (const auto& [given, read] : cases) {
        g_answer = given;
        EXPECT_EQ(reader.concept_setting("INT", "MSP:NPer"), read) << given.size() << " bytes";
    }
    hostrt_set_services(nullptr, nullptr);
}

const char* g_code_given = nullptr;
std::string g_code_text;

hostrt_text code_seen(void*, const char* concept_code, const char*, const char*, const char*,
                      const std::uint8_t*) {
    g_code_given = concept_code;
    g_code_text = concept_code;
    return {"", 0};
}

// A code field is passed in place when its NUL lies in its room, else as a
// NUL-terminated copy of the whole room: either way the host reads the text.
TEST(SettingReader, PassesAFieldInPlaceOnlyWhenItHoldsItsNul) {
    const hostrt_services services{nullptr, &code_seen, nullptr};
    hostrt_set_services(&services, nullptr);
    const struct {
        std::string bytes;  // the field's room, CMP:CONCEPTO's 10 bytes
        const char* seen;
        bool in_place;
    } cases[] = {
        {std::string{"PRES\0\0\0\0\0\0", 10}, "PRES", true},
        {std::string{"\0XXXXXXXXX", 10}, "", true},
        {std::string{"ABCDEFGHI\0", 10}, "ABCDEFGHI", true},
        {"ABCDEFGHIJ", "ABCDEFGHIJ", false},  // fills its room: no NUL to pass
    };
    for (const auto& c : cases) {
        records::RecordBuffer<records::RecordId::Concept> record{};
        std::memcpy(record.data() + records::CMP_CONCEPTO.offset, c.bytes.data(), c.bytes.size());
        const records::ConceptRecord cmp{record.data()};
        SettingReader reader;
        reader.concept_setting(service_text(cmp, records::CMP_CONCEPTO), "MSP:Debug");
        EXPECT_EQ(g_code_text, c.seen);
        const char* field =
            reinterpret_cast<const char*>(record.data()) + records::CMP_CONCEPTO.offset;
        EXPECT_EQ(g_code_given == field, c.in_place) << c.seen;
    }
    hostrt_set_services(nullptr, nullptr);
}

}  // namespace
}  // namespace talvo::host
