/*
 * Splits the text of a CREATE TABLE statement into its parts in one forward scan, and looks
 * columns up among them. parse_table_definition() skips to the opening parenthesis, then gathers
 * text until a comma at depth 1 or the closing parenthesis ends a part. The helpers that pass
 * quotes and comments return offsets, so the scan jumps over such tokens whole and takes no comma
 * or parenthesis inside them for structure. Recorded offsets count in the statement as given,
 * comments included.
 */
#include "standin/db/table_definition.h"

#include <array>

namespace talvo::standin::db {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

char lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_blank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Bytes from 0x80 up count as name characters, so a UTF-8 name stays whole; the cast is needed
// where char is signed.
bool is_name_char(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

char closing_quote(char c) noexcept {
    switch (c) {
        case '\'':
        case '"':
        case '`':
            return c;
        case '[':
            return ']';
        default:
            return '\0';
    }
}

// The offset just past the quoted token that starts at `at`, kNone when it
// does not end. A quote is escaped by doubling it, but within brackets.
std::size_t past_quoted(std::string_view sql, std::size_t at) noexcept {
    const char close = closing_quote(sql[at]);
    for (std::size_t i = at + 1; i < sql.size(); ++i) {
        if (sql[i] != close) continue;
        // In 'it''s' the quote at offset 3 is followed by another, so both are passed and the
        // result is 7.
        if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
            ++i;
            continue;
        }
        return i + 1;
    }
    return kNone;
}

// The offset just past the comment that starts at `at`, `at` itself when no
// comment starts there, kNone when it does not end.
std::size_t past_comment(std::string_view sql, std::size_t at) noexcept {
    if (sql.substr(at, 2) == "--") {
        const std::size_t end = sql.find('\n', at);
        return end == kNone ? sql.size() : end + 1;
    }
    if (sql.substr(at, 2) == "/*") {
        const std::size_t end = sql.find("*/", at + 2);
        return end == kNone ? kNone : end + 2;
    }
    return at;
}

std::string_view trimmed(std::string_view text) noexcept {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The name a column definition starts with, unquoted; empty for a table
// constraint.
std::string column_name_of(std::string_view part) {
    if (part.empty()) return {};
    if (closing_quote(part[0]) != '\0') {
        const std::size_t end = past_quoted(part, 0);
        if (end == kNone) return {};
        const char close = closing_quote(part[0]);
        std::string name;
        // `end` is past the closing quote, so the loop stops before that quote: "a""b" has end 6
        // and gives a"b.
        for (std::size_t i = 1; i + 1 < end; ++i) {
            name += part[i];
            if (close != ']' && part[i] == close) ++i;  // a doubled quote
        }
        return name;
    }
    std::size_t end = 0;
    while (end < part.size() && is_name_char(part[end])) ++end;
    const std::string_view word = part.substr(0, end);
    static constexpr std::array<std::string_view, 5> kConstraints{"constraint", "primary", "unique",
                                                                  "check", "foreign"};
    // Only a bare word is compared: a column quoted as "check" has returned above and keeps its
    // name.
    for (const std::string_view keyword : kConstraints) {
        if (same_name(word, keyword)) return {};
    }
    return std::string{word};
}

}  // namespace

std::optional<TableDefinition> parse_table_definition(std::string_view sql) {
    // To the '(' that opens the parts.
    std::size_t i = 0;
    // Quotes and comments are jumped here too, since a quoted table name may itself hold a '('.
    while (i < sql.size() && sql[i] != '(') {
        const std::size_t after =
            closing_quote(sql[i]) != '\0' ? past_quoted(sql, i) : past_comment(sql, i);
        if (after == kNone) return std::nullopt;
        i = after == i ? i + 1 : after;
    }
    if (i == sql.size()) return std::nullopt;

    TableDefinition table;
    std::string text;
    std::size_t begin = kNone;
    int depth = 1;
    const auto end_part = [&] {
        // `part` is a view into `text`, so it must be copied into the table before `text` is
        // cleared.
        const std::string_view part = trimmed(text);
        if (!part.empty()) {
            table.parts.push_back({std::string{part}, begin, column_name_of(part)});
        }
        text.clear();
        begin = kNone;
    };
    for (++i; i < sql.size();) {
        const char c = sql[i];
        const std::size_t comment_end = past_comment(sql, i);
        if (comment_end == kNone) return std::nullopt;
        if (comment_end != i) {
            text += ' ';
            i = comment_end;
            continue;
        }
        // Set after comments are passed but before quotes are, so a part may begin at a quote but
        // not at a comment.
        if (begin == kNone && !is_blank(c) && !(c == ',' && depth == 1)) begin = i;
        if (closing_quote(c) != '\0') {
            const std::size_t end = past_quoted(sql, i);
            if (end == kNone) return std::nullopt;
            text.append(sql.substr(i, end - i));
            i = end;
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')' && --depth == 0) {
            end_part();
            table.close = i;
            return table;
        }
        // In "a DECIMAL(10,2), b TEXT" the first comma is at depth 2 and stays in the text; the
        // second ends the part.
        if (c == ',' && depth == 1) {
            end_part();
        } else {
            text += c;
        }
        ++i;
    }
    return std::nullopt;
}

// The pointer leads into `table.parts`, so it holds only while `table` lives and its parts are not
// changed.
const TablePart* find_column(const TableDefinition& table, std::string_view name) {
    for (const TablePart& part : table.parts) {
        if (!part.column_name.empty() && same_name(part.column_name, name)) return &part;
    }
    return nullptr;
}

}  // namespace talvo::standin::db
