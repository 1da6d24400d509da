// Bytes written as hexadecimal digits, for escapes in the texts the stand-in
// host writes (JSON's \u00XX, a URI's %XX).
#pragma once

#include <string>

namespace talvo::standin {

// Appends the last `digits` hexadecimal digits of `value`, lowercase.
inline void append_hex(std::string& out, unsigned value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += kDigits[(value >> shift) & 0xFu];
}

}  // namespace talvo::standin
