// Whether a file's first bytes are UTF-16 or UTF-32 text, with or without
// its byte order mark: a Windows shell's redirection, and some exports,
// write UTF-16 by default. Every reader of UTF-8 text asks this first, so
// that such a file is named by its encoding rather than reported as bytes
// that are not UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace talvo::standin {

// "UTF-32", "UTF-16", or empty for neither. `first` holds the file's first
// bytes (at least 4 when the file has them).
inline std::string_view wide_text_encoding(std::string_view first) noexcept {
    if (first.size() < 2) return {};
    std::array<unsigned, 4> b{};
    for (std::size_t i = 0; i < first.size() && i < b.size(); ++i)
        b[i] = static_cast<unsigned char>(first[i]);
    const bool four = first.size() >= 4;
    // UTF-32 first: its little-endian mark begins as UTF-16's does.
    if (four && ((b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) ||
                 (b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF))) {
        return "UTF-32";
    }
    // Without the mark: a character below 256, three zero bytes with it.
    if (four && ((b[0] != 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) ||
                 (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] != 0))) {
        return "UTF-32";
    }
    if ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)) return "UTF-16";
    // Without the mark: two characters below 256, each with a zero byte.
    if (!four) return {};
    if ((b[0] != 0 && b[1] == 0 && b[2] != 0 && b[3] == 0) ||
        (b[0] == 0 && b[1] != 0 && b[2] == 0 && b[3] != 0)) {
        return "UTF-16";
    }
    return {};
}

// What a reader says of such a file: "the run file is UTF-16 text (as a
// Windows shell writes by default); save it as UTF-8", `what` being "the
// run file" and `utf16_writer` who writes UTF-16 so.
inline std::string wide_text_error(std::string_view encoding, std::string_view what,
                                   std::string_view utf16_writer) {
    std::string message{what};
    message += " is ";
    message += encoding;
    message += " text";
    if (encoding == "UTF-16") {
        message += " (as ";
        message += utf16_writer;
        message += " by default)";
    }
    return message + "; save it as UTF-8";
}

}  // namespace talvo::standin
