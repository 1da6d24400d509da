// The trace-line rule: a message becomes RRU:Linea, cut after its first 1500
// characters or padded with blanks to 1500, and the record is appended to
// this thread's trace file. Nothing else of RRU:RECORD changes.
#pragma once

#include <string_view>

#include "host/binding.h"

namespace talvo::host {

void write_trace_line(TraceTarget target, std::string_view message) noexcept;

}  // namespace talvo::host
