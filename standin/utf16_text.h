// Whether a file's first bytes are UTF-16 text, with or without its byte
// order mark: a Windows shell's redirection, and some exports, write so by
// default. Every reader of UTF-8 text asks this first, so that such a file
// is named as UTF-16 rather than reported as bytes that are not UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace talvo::standin {

// `first` holds the file's first bytes (at least 4 when the file has them).
inline bool is_utf16_text(std::string_view first) noexcept {
    if (first.size() < 2) return false;
    std::array<unsigned, 4> b{};
    for (std::size_t i = 0; i < first.size() && i < b.size(); ++i)
        b[i] = static_cast<unsigned char>(first[i]);
    if ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)) return true;
    // Without the mark: two characters below 256, each with a zero byte.
    if (first.size() < 4) return false;
    return (b[0] != 0 && b[1] == 0 && b[2] != 0 && b[3] == 0) ||
           (b[0] == 0 && b[1] != 0 && b[2] == 0 && b[3] != 0);
}

}  // namespace talvo::standin
