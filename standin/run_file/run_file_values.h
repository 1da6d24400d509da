// The checks a run file's scalars pass on their way into the buffers, and
// the way messages show keys and texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/records.h"

namespace talvo::standin {

// A problem found in a run file: where it is, and what is wrong there.
struct RunFileProblem {
    std::string place;
    std::string what;
};

// The kinds of JSON value that messages name ("found a string").
enum class JsonKind : std::uint8_t { Null, Boolean, Number, String, Object, Array };
std::string_view described(JsonKind kind) noexcept;

// A JSON number as the parser gave it.
struct JsonNumber {
    enum class Kind : std::uint8_t { Signed, Unsigned, Real };
    Kind kind = Kind::Signed;
    std::int64_t signed_value = 0;
    std::uint64_t unsigned_value = 0;
    double real_value = 0;
    std::string_view raw;  // the token, for a real

    double as_real() const noexcept;
    // The value when it is a whole number within the 32-bit signed range.
    std::optional<std::int32_t> as_int32() const noexcept;
    std::string text() const;
};

// A text as a buffer holds it: up to its first NUL (looked for inline: texts
// are short, and most hold none).
inline std::string_view before_nul(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') return text.substr(0, i);
    }
    return text;
}

std::string misfit_message(std::string_view text, std::size_t room);

// Why `text` (already cut at its NUL) does not fit `room` bytes with its NUL,
// or nothing when it fits.
inline std::optional<std::string> misfit(std::string_view text, std::size_t room) {
    if (text.size() < room) return std::nullopt;
    return misfit_message(text, room);
}

// "YYYY-MM-DD" of a calendar date in years 0001 to 9999 as a stored date; ""
// is no date. Nothing for any other text.
std::optional<records::StoredDate> parse_date(std::string_view text) noexcept;

// 'YYYY-MM-DD' of a stored date (years of five digits as they are), the form
// the run file, the result document and the database show; nothing for no
// date or bytes that are no date.
std::optional<std::string> iso_date(records::StoredDate date);

// A text between double quotes for a message: JSON escapes for quotes,
// backslashes, control characters and characters that would show as nothing
// or as a blank (a no-break space, a byte order mark: "\u00a0", "\ufeff"),
// \xNN for bytes that are not UTF-8, and cut with "..." when it is long.
std::string quoted_text(std::string_view text);

// The same escapes without quotes, for text that is not a value (a parser's
// message), cut after about `max` bytes.
std::string printable(std::string_view text, std::size_t max);

// A key as one step of a place: `.name` (just `name` first), or `["name"]`
// when the key is empty, long, or holds other characters than letters, digits and ":_-".
void append_key(std::string& place, std::string_view key);

}  // namespace talvo::standin
