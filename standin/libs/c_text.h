// Texts across the host libraries' C boundary, where a text is a
// NUL-terminated pointer that may be null, and an answer's length is 32 bits.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "standin/libs/hostrt_control.h"

namespace talvo::standin {

// A C text as a view; null as the empty text.
inline std::string_view c_text(const char* text) noexcept {
    return text != nullptr ? std::string_view{text} : std::string_view{};
}

// A service's answer as HOSTRT passes it; a longer text says the most a
// length can say.
inline hostrt_text service_text(std::string_view text) noexcept {
    constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
    return {text.data(), static_cast<std::uint32_t>(text.size() < kMax ? text.size() : kMax)};
}

}  // namespace talvo::standin
