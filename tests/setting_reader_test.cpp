// The module's reading of a setting answer from its buffer: the text up to
// the first NUL the host wrote, cut to the buffer, whatever came before.
#include "host/services.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace talvo::host
