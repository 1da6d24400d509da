// Where a host text ends: at its first NUL, or at the end of its room when
// the room holds none. Every text the module takes from the host (record
// fields, the globals, service answers) is measured here, so that nothing is
// ever read past a room.
#pragma once

#include <cstddef>
#include <cstring>

namespace talvo::records {

// Spans this short are scanned in place: cheaper than the library's search.
inline constexpr std::size_t kShortSpan = 32;

// The first NUL of `text` in [from, to), or `to`.
inline std::size_t first_nul(const char* text, std::size_t from, std::size_t to) noexcept {
    if (to - from < kShortSpan) {
        while (from < to && text[from] != '\0') ++from;
        return from;
    }
    const void* nul = std::memchr(text + from, '\0', to - from);
    return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : to;
}

}  // namespace talvo::records
