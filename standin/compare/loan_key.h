// How loan numbers are matched across the two sides. Blanks (spaces, tabs)
// around a number are never part of it; `--loan-key` adds, on both sides:
//
//   strip-zeros  leading zeros dropped: "000123" and "123" are one loan (a
//                number of zeros only is "0")
//   upper        ASCII letters in upper case: "l-7" and "L-7" are one loan
//
// The variances show each loan as our side writes it (else the reference).
#pragma once

#include <string>
#include <string_view>

namespace talvo::standin::compare {

struct LoanKey {
    bool strip_zeros = false;
    bool upper = false;

    bool plain() const noexcept { return !strip_zeros && !upper; }
    // Adds a normalisation by its name; false for an unknown name.
    bool add(std::string_view name);
    // "strip-zeros, upper"; "as written" when plain.
    std::string description() const;
    // The key of `number`: a view of it, or of `scratch` when a letter was
    // changed.
    std::string_view of(std::string_view number, std::string& scratch) const;
};

}  // namespace talvo::standin::compare
