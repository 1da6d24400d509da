// The settings of a run, looked up straight from the NUL-terminated texts the
// services are given: one pass for each text's length, a hash over its words
// and a compare in place, with no key built and nothing allocated. The
// services answer several settings on every call, so this is on the path of
// each one.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "standin/run_data.h"

namespace talvo::standin {

// The keys' hash and compare, inline: every setting a call asks is one lookup.
namespace setting_key {

inline std::uint64_t mix(std::uint64_t hash, std::uint64_t word) noexcept {
    hash = (hash ^ word) * 0x9e3779b97f4a7c15u;
    return hash ^ (hash >> 29);
}

inline std::uint64_t load64(const char* bytes) noexcept {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

inline std::uint32_t load32(const char* bytes) noexcept {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// A text of fewer than 8 bytes as one word holding each of its bytes, by
// whole loads that may overlap:
// copying the bytes one by one into a word stalls the load.
inline std::uint64_t short_word(const char* bytes, std::size_t size) noexcept {
    if (size >= 4) return load32(bytes) | (std::uint64_t{load32(bytes + size - 4)} << 32);
    if (size == 0) return 0;
    return std::uint64_t{static_cast<unsigned char>(bytes[0])} |
           std::uint64_t{static_cast<unsigned char>(bytes[size / 2])} << 8 |
           std::uint64_t{static_cast<unsigned char>(bytes[size - 1])} << 16;
}

// Eight bytes at a time, the last word overlapping the one before; the
// length goes into the last word, so that the parts of a two-part key cannot
// trade bytes and hash alike.
inline std::uint64_t hash_text(std::uint64_t hash, std::string_view text) noexcept {
    const std::size_t size = text.size();
    const char* bytes = text.data();
    const std::uint64_t length = static_cast<std::uint64_t>(size) << 56;
    if (size < 8) return mix(hash, short_word(bytes, size) ^ length);
    for (std::size_t at = 0; at + 8 < size; at += 8) hash = mix(hash, load64(bytes + at));
    return mix(hash, load64(bytes + size - 8) ^ length);
}

inline std::uint64_t hash_key(std::string_view first, std::string_view second) noexcept {
    return hash_text(hash_text(0x243f6a8885a308d3u, first), second);
}

inline std::string_view c_text(const char* text) noexcept {
    return text != nullptr ? std::string_view{text} : std::string_view{};
}

}  // namespace setting_key

class SettingTable {
public:
    // Indexes the settings of `data`, which must outlive the table.
    explicit SettingTable(const RunData& data);

    // The system-wide setting `name`; null when the run gives none.
    const std::string* system_setting(const char* name) const noexcept {
        return system_setting(setting_key::c_text(name));
    }
    const std::string* system_setting(std::string_view name) const noexcept {
        return find(system_, name, {});
    }
    // The setting `name` of `concept_code`; null when the run gives none.
    const std::string* concept_setting(const char* concept_code, const char* name) const noexcept {
        return concept_setting(setting_key::c_text(concept_code), setting_key::c_text(name));
    }
    const std::string* concept_setting(std::string_view concept_code,
                                       std::string_view name) const noexcept {
        return find(concept_, concept_code, name);
    }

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
                                   std::string_view second) noexcept {
        const std::size_t mask = slots.size() - 1;
        const std::uint64_t hash = setting_key::hash_key(first, second);
        for (auto at = static_cast<std::size_t>(hash & mask);; at = (at + 1) & mask) {
            const Slot& slot = slots[at];
            if (slot.value == nullptr) return nullptr;
            if (slot.hash == hash && slot.first == first && slot.second == second) {
                return slot.value;
            }
        }
    }

    Slots system_;
    Slots concept_;
};

}  // namespace talvo::standin
