/*
 * Builds a page in one growing string, in which markup goes in as given and text goes through an
 * escaper first. The document's head carries a policy made from the hashes of the style sheet and
 * the script, so both must reach the page byte for byte as they were hashed. A page starts with
 * open_document(), then its title, then close_head().
 */
#include "standin/html/page_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include <nettle/base64.h>

#include "standin/compare/sha256.h"
#include "standin/html/page_assets.h"
#include "standin/output/utf8_text.h"

namespace talvo::standin::html {
namespace {

// The cast matters where char is signed: the bytes of a multi-byte UTF-8 character would be
// negative and fail the first test. Line breaks and tabs are not plain either.
bool plain_html(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u != 0x7F && c != '<' && c != '>' && c != '&' && c != '"' && c != '\'';
}

// Has to name every markup character that plain_html() refuses, since the rest becomes the
// replacement character U+FFFD.
void show_html(std::string& out, char c) {
    switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += "\xEF\xBF\xBD";
            break;  // a control character
    }
}

// A CSP source of `text`: "sha256-" and the base64 of its SHA-256.
std::string sha256_source(std::string_view text) {
    compare::Sha256 hash;
    hash.add(text);
    const compare::Sha256::Digest digest = hash.digest();
    // The raw encoder writes no terminating zero, so the string has exactly the encoded length: 44
    // characters for the 32 bytes of a SHA-256.
    std::string encoded(BASE64_ENCODE_RAW_LENGTH(digest.size()), '\0');
    base64_encode_raw(encoded.data(), digest.size(), digest.data());
    return "sha256-" + encoded;
}

// The page's one style sheet and one script, pinned by their hashes: no
// other inline script or style runs, so markup that got past the escaping
// still could not act.
const std::string& content_security_policy() {
    // Hashed once, at the first page. The policy's single quotes can stand in the double-quoted
    // attribute that open_document() writes.
    static const std::string policy = "default-src 'none'; style-src '" +
                                      sha256_source(page_style()) + "'; script-src '" +
                                      sha256_source(page_script()) + "'";
    return policy;
}

}  // namespace

Page& Page::text(std::string_view value) {
    // Cut first and escaped after, so a cut cannot fall inside an entity such as &amp;.
    shown_.clear();
    append_shown_text(shown_, value);
    return whole(shown_);
}

Page& Page::whole(std::string_view value) {
    append_valid_utf8(text_, value, plain_html, show_html);
    return *this;
}

Page& Page::coord(double value) {
    std::array<char, 32> buffer;
    // A NaN or an infinity would not be a valid SVG number, so it is drawn at 0.0.
    const int n =
        std::snprintf(buffer.data(), buffer.size(), "%.1f", std::isfinite(value) ? value : 0.0);
    return raw({buffer.data(), static_cast<std::size_t>(std::max(n, 0))});
}

// The amount's text goes in unescaped, so it must hold no markup. A missing amount with css "ours"
// gets the classes "n ours absent".
Page& Page::amount_cell(const std::optional<PageAmount>& value, std::string_view css) {
    raw("<td class=\"n");
    if (!css.empty()) raw(" ").raw(css);
    if (!value) return raw(" absent\">–</td>");
    return raw("\">").raw(value->text).raw("</td>");
}

Page& open_document(Page& page) {
    return page
        .raw(
            "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta http-equiv=\"Content-Security-Policy\" content=\"")
        .raw(content_security_policy())
        .raw(
            "\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>");
}

Page& close_head(Page& page) {
    return page.raw("</title><style>").raw(page_style()).raw("</style></head><body>\n");
}

Page& open_chart(Page& page, std::string_view id, std::string_view attributes, double width,
                 double height, std::string_view title) {
    // The ids of the title and the description derive from `id`, "spread-0-title" for "spread-0",
    // so `id` must be unique in the page.
    return page.raw("<svg id=\"")
        .text(id)
        .raw("\"")
        .raw(attributes)
        .raw(" viewBox=\"0 0 ")
        .coord(width)
        .raw(" ")
        .coord(height)
        .raw("\" width=\"")
        .coord(width)
        .raw("\" role=\"img\" aria-labelledby=\"")
        .text(id)
        .raw("-title ")
        .text(id)
        .raw("-desc\"><title id=\"")
        .text(id)
        .raw("-title\">")
        .text(title)
        .raw("</title><desc id=\"")
        .text(id)
        .raw("-desc\">");
}

}  // namespace talvo::standin::html
