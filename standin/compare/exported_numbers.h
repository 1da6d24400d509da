// Numbers as other systems export them: a decimal comma or point, and
// thousands marked or not ("1.234.567,89", "1,234,567.89", "1 234 567,89").
//
// A number is an optional sign, digits with at most one decimal mark, and an
// optional exponent. Thousands marks stand only in the whole part, between
// groups of three digits (the first group one to three); with no thousands
// mark asked for, none is taken.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace talvo::standin::compare {

struct NumberFormat {
    // '.' or ','. Unset: a point; where the separator is ';', a comma too.
    // With a thousands mark of '.' or ',', the other one.
    std::optional<char> decimal;
    // '.', ',', ' ', or '\0' for none (the default).
    char thousands = '\0';
};

// `--decimal` and `--thousands` values: nullopt when not one of those named.
std::optional<char> decimal_mark_named(std::string_view name);
std::optional<char> thousands_mark_named(std::string_view name);

// A plain decimal number ("-1.5e3": a sign, digits, a point, an exponent)
// as the nearest real, as a run file reads a JSON number: one too small for
// any real is a zero of its sign (1e-400 is 0), one beyond the largest real
// is `beyond`, and anything else not a number is `value` nullopt.
struct DecimalReal {
    std::optional<double> value;
    bool beyond = false;  // beyond the range of a real (1e400)
};
DecimalReal read_decimal_real(std::string_view text);

struct ExportedNumber {
    double value = 0;
    std::string problem;  // empty when `value` was read, else why not
};

// `text` (no blanks around it) as a number in `format`, in a file whose
// separator is `separator`.
ExportedNumber read_exported_number(std::string_view text, const NumberFormat& format,
                                    char separator);

}  // namespace talvo::standin::compare
