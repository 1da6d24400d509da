#include "standin/settle/setting_table.h"

#include <bit>
#include <cstring>

#include "standin/libs/c_text.h"

namespace talvo::standin {
namespace {

std::uint64_t mix(std::uint64_t hash, std::uint64_t word) noexcept {
    hash = (hash ^ word) * 0x9e3779b97f4a7c15u;
    return hash ^ (hash >> 29);
}

std::uint64_t load64(const char* bytes) noexcept {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

std::uint32_t load32(const char* bytes) noexcept {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The bytes past the last whole word, read by whole loads that may overlap
// bytes already hashed: copying them one by one into a word stalls the load.
std::uint64_t tail_word(std::string_view text, std::size_t at) noexcept {
    const std::size_t size = text.size();
    const char* bytes = text.data();
    if (size == at) return 0;
    if (size >= 8) return load64(bytes + size - 8);
    if (size >= 4) return load32(bytes) | (std::uint64_t{load32(bytes + size - 4)} << 32);
    return std::uint64_t{static_cast<unsigned char>(bytes[0])} |
           std::uint64_t{static_cast<unsigned char>(bytes[size / 2])} << 8 |
           std::uint64_t{static_cast<unsigned char>(bytes[size - 1])} << 16;
}

// Eight bytes at a time; the length goes into the last word, so that the
// parts of a two-part key cannot trade bytes and hash alike.
std::uint64_t hash_text(std::uint64_t hash, std::string_view text) noexcept {
    std::size_t at = 0;
    for (; text.size() - at >= 8; at += 8) hash = mix(hash, load64(text.data() + at));
    return mix(hash, tail_word(text, at) ^ (static_cast<std::uint64_t>(text.size()) << 56));
}

std::uint64_t hash_key(std::string_view first, std::string_view second) noexcept {
    return hash_text(hash_text(0x243f6a8885a308d3u, first), second);
}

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
    const std::uint64_t hash = hash_key(first, second);
    for (auto at = static_cast<std::size_t>(hash & mask);; at = (at + 1) & mask) {
        if (slots[at].value == nullptr) {
            slots[at] = {hash, first, second, &value};
            return;
        }
    }
}

const std::string* SettingTable::find(const Slots& slots, std::string_view first,
                                      std::string_view second) noexcept {
    const std::size_t mask = slots.size() - 1;
    const std::uint64_t hash = hash_key(first, second);
    for (auto at = static_cast<std::size_t>(hash & mask);; at = (at + 1) & mask) {
        const Slot& slot = slots[at];
        if (slot.value == nullptr) return nullptr;
        if (slot.hash == hash && slot.first == first && slot.second == second) return slot.value;
    }
}

const std::string* SettingTable::system_setting(const char* name) const noexcept {
    return find(system_, c_text(name), {});
}

const std::string* SettingTable::concept_setting(const char* concept_code,
                                                 const char* name) const noexcept {
    return find(concept_, c_text(concept_code), c_text(name));
}

}  // namespace talvo::standin
