// The review page's style sheet and script, compiled in from review_page.css
// and review_page.js (their one source) and pinned by the page's
// Content-Security-Policy.
#pragma once

#include <string_view>

namespace talvo::standin::html {

std::string_view page_style() noexcept;
// Filters the loan table as the search box is typed in, on the loan number
// and employee of each loan (its first two cells), ASCII case ignored.
std::string_view page_script() noexcept;

}  // namespace talvo::standin::html
