/*
 * Writes the padded line before appending, because the append takes the record as it stands.
 */
#include "host/trace_file.h"

#include "core/records.h"

namespace talvo::host {

void write_trace_line(TraceTarget target, std::string_view message) noexcept {
    records::set_padded(target.record, records::RRU_Linea, message);
    add_record(target);
}

}  // namespace talvo::host
