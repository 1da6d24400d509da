#include "standin/settle/setting_table.h"

#include <bit>
#include <cstring>

namespace talvo::standin {
namespace {

// A service is given NUL-terminated texts, so a key with a NUL inside can
// never be asked for.
bool askable(std::string_view text) noexcept {
    return text.find('\0') == std::string_view::npos;
}

}  // namespace

SettingTable::SettingTable(const RunData& data) : system_(sized_for(data.settings.size())) {
    for (const auto& [name, value] : data.settings) {
        if (askable(name)) insert(system_, name, {}, value);
    }
    std::size_t count = 0;
    for (const auto& [code, settings] : data.concept_settings) count += settings.size();
    concept_ = sized_for(count);
    for (const auto& [code, settings] : data.concept_settings) {
        if (!askable(code)) continue;
        for (const auto& [name, value] : settings) {
            if (askable(name)) insert(concept_, code, name, value);
        }
    }
}

SettingTable::Slots SettingTable::sized_for(std::size_t count) {
    // At most half full, so that a probe meets an empty slot soon.
    return Slots(std::bit_ceil(count * 2 + 2));
}

void SettingTable::insert(Slots& slots, std::string_view first, std::string_view second,
                          const std::string& value) {
    const std::size_t mask = slots.size() - 1;
    const std::uint64_t hash = setting_key::hash_key(first, second);
    for (auto at = static_cast<std::size_t>(hash & mask);; at = (at + 1) & mask) {
        if (slots[at].value == nullptr) {
            slots[at] = {hash, first, second, &value};
            return;
        }
    }
}

}  // namespace talvo::standin
