/*
 * Builds a lookup table from a run's settings and checks its answers. System settings are asked
 * for by name, concept settings by code and name, and a null pointer stands for a miss. Each test
 * fills a RunData first and constructs the table from it afterwards, then asks only the table.
 */
#include "standin/settle/setting_table.h"

#include <gtest/gtest.h>

#include <string>

namespace talvo::standin {
namespace {

// Gives a miss a text of its own, so a failed lookup shows up as an unequal string in the
// assertion instead of a null dereference.
std::string found(const std::string* value) {
    return value != nullptr ? *value : "<none>";
}

TEST(SettingTable, FindsEverySettingOfARunAndNothingElse) {
    RunData data;
    for (int i = 0; i < 300; ++i) data.settings["S" + std::to_string(i)] = "s" + std::to_string(i);
    for (int c = 0; c < 40; ++c) {
        for (int i = 0; i < 25; ++i) {
            data.concept_settings["C" + std::to_string(c)]["N" + std::to_string(i)] =
                std::to_string(c) + "/" + std::to_string(i);
        }
    }
    const SettingTable table{data};
    for (int i = 0; i < 300; ++i) {
        const std::string name = "S" + std::to_string(i);
        ASSERT_EQ(found(table.system_setting(name.c_str())), "s" + std::to_string(i));
        // The name exists as a system setting and C0 exists as a code, yet the pair must miss: a
        // concept lookup does not fall back to the system settings.
        ASSERT_EQ(table.concept_setting("C0", name.c_str()), nullptr);
    }
    for (int c = 0; c < 40; ++c) {
        for (int i = 0; i < 25; ++i) {
            const std::string code = "C" + std::to_string(c);
            const std::string name = "N" + std::to_string(i);
            ASSERT_EQ(found(table.concept_setting(code.c_str(), name.c_str())),
                      std::to_string(c) + "/" + std::to_string(i));
        }
    }
    // S300 and C40 are one past the last stored index; N0 is stored, but under concept codes and
    // not as a system setting.
    EXPECT_EQ(table.system_setting("S300"), nullptr);
    EXPECT_EQ(table.system_setting("N0"), nullptr);
    EXPECT_EQ(table.concept_setting("C40", "N0"), nullptr);
    EXPECT_EQ(table.system_setting(nullptr), nullptr);
}

TEST(SettingTable, KeepsTheCodeAndTheNameApart) {
    RunData data;
    // AB with C and A with BC both join to ABC, so a key made by plain joining would mix up the
    // two values.
    data.concept_settings["AB"]["C"] = "AB/C";
    data.concept_settings["A"]["BC"] = "A/BC";
    data.concept_settings[""]["X"] = "empty code";
    data.settings[""] = "empty name";
    const SettingTable table{data};
    EXPECT_EQ(found(table.concept_setting("AB", "C")), "AB/C");
    EXPECT_EQ(found(table.concept_setting("A", "BC")), "A/BC");
    EXPECT_EQ(table.concept_setting("ABC", ""), nullptr);
    EXPECT_EQ(found(table.concept_setting("", "X")), "empty code");
    // A null code counts as the empty code, whereas a null name, as in the test above, finds
    // nothing.
    EXPECT_EQ(found(table.concept_setting(nullptr, "X")), "empty code");
    EXPECT_EQ(found(table.system_setting("")), "empty name");
}

// A service is asked with NUL-terminated texts: a key with a NUL inside can
// never be asked for, and must not answer for the text before its NUL.
TEST(SettingTable, AKeyWithANulInsideIsNeverFound) {
    RunData data;
    // The explicit length 3 keeps the NUL and the B; built from the literal alone, the string
    // would stop at "A".
    data.settings[std::string{"A\0B", 3}] = "hidden";
    data.concept_settings[std::string{"C\0D", 3}]["N"] = "hidden";
    data.concept_settings["C"][std::string{"N\0M", 3}] = "hidden";
    const SettingTable table{data};
    EXPECT_EQ(table.system_setting("A"), nullptr);
    EXPECT_EQ(table.concept_setting("C", "N"), nullptr);
}

}  // namespace
}  // namespace talvo::standin
