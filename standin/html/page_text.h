// The texts the review page shows of the host's bytes and of amounts, alike
// in every part of it: line texts (valid UTF-8 on one line) and real texts
// (15 significant digits, as the reports write them).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/real_text.h"
#include "standin/output/utf8_text.h"

namespace talvo::standin::html {

inline std::string line_text(std::string_view bytes) {
    std::string text;
    append_line_text(text, bytes);
    return text;
}

inline std::string real(double value) {
    return talvo::real_text(value);
}

}  // namespace talvo::standin::html
