// A trace message being built from its pieces. It keeps what fits in one
// trace record (1500 characters) and drops the rest, which is exactly the
// cut the trace-line rule makes; it never allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/binding.h"

namespace talvo::calc {

class TraceText {
public:
    static constexpr std::size_t kCapacity = 1500;

    TraceText& text(std::string_view piece) noexcept;
    TraceText& text(char piece) noexcept { return text(std::string_view{&piece, 1}); }
    TraceText& real(double value) noexcept;             // real text
    TraceText& integer(std::int64_t value) noexcept;    // integer text
    TraceText& date(std::int64_t day_number) noexcept;  // date text

    std::string_view view() const noexcept { return {buffer_, length_}; }

    // Writes the message as one trace record.
    void write_to(host::TraceTarget target) const noexcept;

private:
    char buffer_[kCapacity];
    std::size_t length_ = 0;
};

}  // namespace talvo::calc
