/*
 * Turns a loan number into the key it is matched by, leaving the number itself as it is: blanks go
 * first, then leading zeros, then lower case. The options set through add decide the last two
 * steps. A key is a view into the caller's number or scratch, so it holds only while both stay
 * unchanged.
 */
#include "standin/compare/loan_key.h"

#include <algorithm>

namespace talvo::standin::compare {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}

}  // namespace

bool LoanKey::add(std::string_view name) {
    if (name == "strip-zeros") {
        strip_zeros = true;
    } else if (name == "upper") {
        upper = true;
    } else {
        return false;
    }
    return true;
}

std::string LoanKey::description() const {
    std::string text;
    if (strip_zeros) text = "strip-zeros";
    if (upper) text += text.empty() ? "upper" : ", upper";
    return text.empty() ? "as written" : text;
}

std::string_view LoanKey::of(std::string_view number, std::string& scratch) const {
    while (!number.empty() && is_blank(number.front())) number.remove_prefix(1);
    while (!number.empty() && is_blank(number.back())) number.remove_suffix(1);
    if (strip_zeros) {
        const std::size_t zeros = std::min(number.find_first_not_of('0'), number.size());
        // All zeros: one is kept, so that "000" is the loan "0" and not none.
        number.remove_prefix(zeros == number.size() && zeros > 0 ? zeros - 1 : zeros);
    }
    // With no letter to change, nothing is copied: "L-7" comes back as a view of the input, while
    // "l-7" is rewritten in scratch.
    if (!upper || std::none_of(number.begin(), number.end(), is_lower)) return number;
    scratch.assign(number);
    for (char& c : scratch) {
        if (is_lower(c)) c = static_cast<char>(c - 'a' + 'A');
    }
    return scratch;
}

}  // namespace talvo::standin::compare
