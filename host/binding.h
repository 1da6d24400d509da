// The module's only way to the host: this thread's instances of the host's
// records and trace file, the shared entry buffer, queue and globals, all
// bound by their export names (talvo/host_abi.h) when the module is loaded.
//
// Each routine takes the instances it needs when it starts and keeps them
// no longer than its own run.
#pragma once

#include <string_view>

#include "host/records.h"

namespace talvo::host {

records::LoanRecord loan_record() noexcept;                 // MSP:RECORD
records::ConceptRecord concept_record() noexcept;           // CMP:RECORD
records::PeriodRecord period_record() noexcept;             // CPR:RECORD
records::PayrollTypeRecord payroll_type_record() noexcept;  // TNM:RECORD

// This thread's trace record RRU:RECORD and trace file RRU, taken together.
struct TraceTarget {
    records::TraceRecord record;
    void* file;
};
TraceTarget trace_target() noexcept;

// The globals, each ending at its first NUL or at the end of its room.
std::string_view glo_ano() noexcept;
std::string_view glo_mes() noexcept;

// The one entry buffer of GLO:TAB_N, and the append of a copy of it to the queue.
records::EntryRecord entry_buffer() noexcept;
void append_entry() noexcept;

// Appends `target.record` to `target.file`.
void add_record(TraceTarget target) noexcept;

}  // namespace talvo::host
