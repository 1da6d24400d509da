// Texts taken from the host's buffers are bytes: a cut at a field's room can
// split a multi-byte character, and a run file may hold any text. Every output
// (the JSON document, the report, the trace file) shows them through these
// functions, so it is always valid UTF-8.
//
// Each maximal part of an ill-formed sequence becomes one U+FFFD, the
// replacement that Unicode recommends:
//   "A\xC3"           -> "A\uFFFD"        (a character cut short)
//   "\xE2\x82"        -> "\uFFFD"         (two bytes of one cut character)
//   "\xC0\x80"        -> "\uFFFD\uFFFD"   (C0 never starts a character)
//   "\xED\xA0\x80"    -> three U+FFFD     (a surrogate is no character)
#pragma once

#include <string>
#include <string_view>

namespace talvo::standin {

// Appends `bytes` with every ill-formed part replaced by U+FFFD.
void append_valid_utf8(std::string& out, std::string_view bytes);

// As append_valid_utf8, with each ASCII byte (below 0x80) for which
// `is_plain(c)` is false handed to `show(out, c)` instead, e.g. to escape it.
template <typename IsPlain, typename Show>
void append_valid_utf8(std::string& out, std::string_view bytes, IsPlain is_plain, Show show);

// As append_valid_utf8, and every control character (U+0000 to U+001F and
// U+007F) replaced by U+FFFD too, so that the text stays on one line of a
// report or a trace file.
void append_line_text(std::string& out, std::string_view bytes);

// The same, returning how many characters it appended.
std::size_t append_line_text_counted(std::string& out, std::string_view bytes);

// The most characters a report or a page shows of one text from its inputs
// (a loan number, a concept code, a reason): one huge field of a reference
// must not widen every row of a report or swell a page.
inline constexpr std::size_t kShownCharacters = 200;

// As append_line_text, cut after kShownCharacters characters and then
// marked as cut: "… (cut from 104857600 bytes)".
void append_shown_text(std::string& out, std::string_view bytes);

// The bytes of `text` before its first ill-formed part: its size when the
// whole text is well-formed UTF-8.
std::size_t well_formed_prefix(std::string_view text) noexcept;

// The length of `text` in characters (code points), for aligning columns;
// `text` must be valid UTF-8.
std::size_t character_count(std::string_view text) noexcept;

namespace detail {
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// The length of the well-formed character at the start of `text`, or 0 when
// it is ill-formed; then `*bad` is the length of its maximal ill-formed part.
std::size_t well_formed_length(std::string_view text, std::size_t* bad) noexcept;
}  // namespace detail

template <typename IsPlain, typename Show>
void append_valid_utf8(std::string& out, std::string_view bytes, IsPlain is_plain, Show show) {
    out.reserve(out.size() + bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Plain ASCII and well-formed characters go in as whole runs.
        const std::size_t run = i;
        std::size_t length = 0;
        std::size_t bad = 0;
        while (i < bytes.size()) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            if (c < 0x80) {
                if (!is_plain(bytes[i])) break;
                ++i;
            } else if ((length = detail::well_formed_length(bytes.substr(i), &bad)) > 0) {
                i += length;
            } else {
                break;
            }
        }
        out.append(bytes.data() + run, i - run);
        if (i == bytes.size()) break;
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            show(out, bytes[i]);
            ++i;
        } else {
            out.append(detail::kReplacement);
            i += bad;
        }
    }
}

}  // namespace talvo::standin
