/*
 * Turns each kind of value into characters in a local buffer and hands them to text(), the one
 * place that copies and cuts.
 */
#include "calc/trace_text.h"

#include <charconv>
#include <cstring>

#include "calc/decimal.h"
#include "core/dates.h"
#include "host/trace_file.h"

namespace talvo::calc {

TraceText& TraceText::text(std::string_view piece) noexcept {
    // Never wraps: length_ stays at or below kCapacity. With 1495 characters held, a piece of 10
    // adds only its first 5.
    const std::size_t room = kCapacity - length_;
    const std::size_t n = piece.size() < room ? piece.size() : room;
    // An empty piece may have no data at all, which memcpy must not be given.
    if (n > 0) std::memcpy(buffer_ + length_, piece.data(), n);
    length_ += n;
    return *this;
}

TraceText& TraceText::real(double value) noexcept {
    char digits[kRealTextMax];
    return text({digits, real_text(value, digits)});
}

TraceText& TraceText::integer(std::int64_t value) noexcept {
    // The longest value, the least 64-bit integer, takes 20 characters with its sign, so to_chars
    // cannot fail here.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    return text({digits, static_cast<std::size_t>(result.ptr - digits)});
}

TraceText& TraceText::date(std::int64_t day_number) noexcept {
    char digits[dates::kDateTextMax];
    return text({digits, dates::date_text(day_number, digits)});
}

void TraceText::write_to(host::TraceTarget target) const noexcept {
    // The message is kept, so a second call writes it again.
    host::write_trace_line(target, view());
}

}  // namespace talvo::calc
