#include "host/trace_file.h"

#include <cstring>

#include "host/records.h"

namespace talvo::host {

void write_trace_line(TraceTarget target, std::string_view message) noexcept {
    constexpr records::TextField line = records::RRU_Linea;
    const std::size_t n = message.size() < line.room ? message.size() : line.room;
    unsigned char* text = target.record + line.offset;
    std::memcpy(text, message.data(), n);
    std::memset(text + n, ' ', line.room - n);
    add_record(target);
}

}  // namespace talvo::host
