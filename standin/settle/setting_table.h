// The settings of a run, looked up straight from the NUL-terminated texts the
// services are given: one pass for each text's length, a hash over its words
// and a compare in place, with no key built and nothing allocated. The
// services answer several settings on every call, so this is on the path of
// each one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "standin/run_data.h"

namespace talvo::standin {

class SettingTable {
public:
    // Indexes the settings of `data`, which must outlive the table.
    explicit SettingTable(const RunData& data);

    // The system-wide setting `name`; null when the run gives none.
    const std::string* system_setting(const char* name) const noexcept;
    // The setting `name` of `concept_code`; null when the run gives none.
    const std::string* concept_setting(const char* concept_code, const char* name) const noexcept;

private:
    // A key of one or two parts (name; or concept code and name).
    struct Slot {
        std::uint64_t hash = 0;  // compared first: most probes end there
        std::string_view first;
        std::string_view second;
        const std::string* value = nullptr;  // null: an empty slot
    };
    using Slots = std::vector<Slot>;

    static Slots sized_for(std::size_t count);
    static void insert(Slots& slots, std::string_view first, std::string_view second,
                       const std::string& value);
    static const std::string* find(const Slots& slots, std::string_view first,
                                   std::string_view second) noexcept;

    Slots system_;
    Slots concept_;
};

}  // namespace talvo::standin
