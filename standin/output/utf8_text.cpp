/*
 * Turns arbitrary bytes into valid UTF-8 and measures text in characters. One check of a single
 * character, its length or the size of its ill-formed part, decides both where a well-formed
 * prefix ends and what the template in the header replaces. The line-text functions copy the
 * leading printable ASCII in one append and send only the remainder through that template. Cutting
 * and counting then work on the finished output, where each byte that is not a continuation byte
 * starts a character.
 */
#include "standin/output/utf8_text.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace talvo::standin {

// `text` must not be empty, since its first byte is read unchecked. `*bad` is written only when 0
// is returned, and is then at least 1, so a caller that skips it always advances.
std::size_t detail::well_formed_length(std::string_view text, std::size_t* bad) noexcept {
    const auto byte = [&text](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    std::uint8_t second_low = 0x80;
    std::uint8_t second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;   // no overlong form
        if (lead == 0xED) second_high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;   // no overlong form
        if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
    } else {
        *bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t low = i == 1 ? second_low : std::uint8_t{0x80};
        const std::uint8_t high = i == 1 ? second_high : std::uint8_t{0xBF};
        // The size test comes first, so a character cut short stops at the end of the text: E2 82
        // alone fails at i = 2 and is one ill-formed part of 2 bytes.
        if (i >= text.size() || byte(i) < low || byte(i) > high) {
            *bad = i;
            return 0;
        }
    }
    return length;
}

std::size_t well_formed_prefix(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t length = detail::well_formed_length(text.substr(i), &bad);
        if (length == 0) break;
        i += length;
    }
    return i;
}

void append_valid_utf8(std::string& out, std::string_view bytes) {
    append_valid_utf8(
        out, bytes, [](char) { return true; }, [](std::string&, char) {});
}

namespace {

// How many bytes at the start of `bytes` are printable ASCII.
std::size_t printable_run(std::string_view bytes) noexcept {
    std::size_t plain = 0;
    while (plain < bytes.size() && static_cast<std::uint8_t>(bytes[plain]) - 0x20u < 0x5Fu) ++plain;
    return plain;
}

void append_rest_of_line_text(std::string& out, std::string_view bytes) {
    append_valid_utf8(
        out, bytes,
        [](char c) {
            const auto code = static_cast<std::uint8_t>(c);
            return code >= 0x20 && code != 0x7F;
        },
        [](std::string& o, char) { o.append(detail::kReplacement); });
}

}  // namespace

void append_line_text(std::string& out, std::string_view bytes) {
    // Most texts are printable ASCII throughout: appended at once.
    const std::size_t plain = printable_run(bytes);
    out.append(bytes.data(), plain);
    if (plain < bytes.size()) append_rest_of_line_text(out, bytes.substr(plain));
}

std::size_t append_line_text_counted(std::string& out, std::string_view bytes) {
    const std::size_t plain = printable_run(bytes);
    out.append(bytes.data(), plain);
    if (plain == bytes.size()) return plain;
    const std::size_t rest = out.size();
    append_rest_of_line_text(out, bytes.substr(plain));
    // Only the bytes from `rest` on are counted: `out` may hold earlier text, and the `plain`
    // bytes are one character each.
    return plain + character_count(std::string_view{out}.substr(rest));
}

// The limit of 804 bytes may split a character, but the whole ones before it then fill at least
// 801 bytes and so number at least 201. The resulting U+FFFD therefore falls behind the 200 shown
// and is cut off.
void append_shown_text(std::string& out, std::string_view bytes) {
    const std::size_t start = out.size();
    // No character takes more than 4 bytes: this many hold all that is shown,
    // and one character more when there is more.
    append_line_text(out, bytes.substr(0, 4 * (kShownCharacters + 1)));
    std::size_t at = start;
    for (std::size_t shown = 0; shown < kShownCharacters && at < out.size(); ++shown) {
        ++at;
        while (at < out.size() && (static_cast<std::uint8_t>(out[at]) & 0xC0) == 0x80) ++at;
    }
    if (at == out.size()) return;
    out.resize(at);
    out += "\xE2\x80\xA6 (cut from " + std::to_string(bytes.size()) + " bytes)";
}

std::size_t character_count(std::string_view text) noexcept {
    // Every byte but the continuation bytes (10xxxxxx) starts a character:
    // counted eight bytes at a time.
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    std::size_t continuations = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        // The shift brings each byte's bit 6 under its bit 7, so a high bit survives only for
        // 10xxxxxx. Bits crossing into a neighbouring byte land in bit 0 and are masked out. For
        // E2 82 AC two bits remain, giving 3 - 2 = 1 character.
        continuations += static_cast<std::size_t>(std::popcount(word & ~(word << 1) & kHigh));
    }
    for (; i < text.size(); ++i) {
        if ((static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80) ++continuations;
    }
    return text.size() - continuations;
}

}  // namespace talvo::standin
