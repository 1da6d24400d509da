// What every page of the review pages is written with: the page text with
// its escaping, the document's head with its Content-Security-Policy, and
// the opening of an SVG chart with its text alternative.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "standin/html/review_page.h"

namespace talvo::standin::html {

// Page text is built in one string: even the largest page is a few megabytes.
class Page {
public:
    // Markup written as it is.
    Page& raw(std::string_view markup) {
        text_ += markup;
        return *this;
    }
    // Text escaped for element content and quoted attribute values, cut
    // when huge (utf8_text.h).
    Page& text(std::string_view value);
    // Text escaped, whole: a line the module wrote, bounded by its rooms.
    Page& whole(std::string_view value);
    Page& number(std::uint64_t value) { return raw(std::to_string(value)); }
    // A coordinate of a chart.
    Page& coord(double value);
    // A table cell of an amount, "–" when the side has none.
    Page& amount_cell(const std::optional<PageAmount>& value, std::string_view css = {});
    const std::string& str() const { return text_; }

private:
    std::string text_;
    std::string shown_;  // a text as cut, before it is escaped
};

// Writes the document up to its open <title>, which the caller writes and
// close_head() closes, with the page's style sheet.
Page& open_document(Page& page);
Page& close_head(Page& page);

// Opens a chart: its <svg> of `width` by `height`, labelled by its <title>
// and by its <desc>, which is left open for the caller to write and close.
// `attributes` are markup, each with its blank before it.
Page& open_chart(Page& page, std::string_view id, std::string_view attributes, double width,
                 double height, std::string_view title);

}  // namespace talvo::standin::html
