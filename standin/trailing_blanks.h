// The host pads texts with blanks to their width (a trace record's line, a
// column of the report); the stand-in shows and keeps them without.
#pragma once

#include <string_view>

namespace talvo::standin {

// `text` without its trailing blanks.
constexpr std::string_view without_trailing_blanks(std::string_view text) noexcept {
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

}  // namespace talvo::standin
