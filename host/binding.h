// The module's only way to the host: this thread's instances of the host's
// records and trace file, the shared entry buffer, queue and globals, all
// bound by their export names (talvo/host_abi.h) when the module is loaded.
//
// Each routine takes the instances it needs when it starts (the trace target
// when it writes a line) and keeps them no longer than its own run.
#pragma once

#include <string_view>

#include "core/records.h"
#include "talvo/host_abi.h"

namespace talvo::host {

// Inline, so that taking an instance costs the host's call alone: every
// routine takes its instances when it starts, about a dozen a call.
namespace detail {
inline unsigned char* instance(const talvo_host_item& item) noexcept {
    return static_cast<unsigned char*>(hostrt_instance(&item));
}
}  // namespace detail

inline records::LoanRecord loan_record() noexcept {  // MSP:RECORD
    return records::LoanRecord{detail::instance(kelm_msp_record)};
}
inline records::ConceptRecord concept_record() noexcept {  // CMP:RECORD
    return records::ConceptRecord{detail::instance(kelm_cmp_record)};
}
inline records::PeriodRecord period_record() noexcept {  // CPR:RECORD
    return records::PeriodRecord{detail::instance(kelm_cpr_record)};
}
inline records::PayrollTypeRecord payroll_type_record() noexcept {  // TNM:RECORD
    return records::PayrollTypeRecord{detail::instance(kelm_tnm_record)};
}

// This thread's trace record RRU:RECORD and trace file RRU, taken together.
struct TraceTarget {
    records::TraceRecord record;
    void* file;
};
inline TraceTarget trace_target() noexcept {
    return {records::TraceRecord{detail::instance(kelm_rru_record)},
            hostrt_instance(&kelm_rru_file)};
}

// The globals, each ending at its first NUL or at the end of its room.
std::string_view glo_ano() noexcept;
std::string_view glo_mes() noexcept;

// The one entry buffer of GLO:TAB_N, and the append of a copy of it to the queue.
inline records::EntryRecord entry_buffer() noexcept {
    return records::EntryRecord{kelm_tab_n_entry};
}
inline void append_entry() noexcept {
    hostrt_append(&kelm_tab_n_queue);
}

// Appends `target.record` to `target.file`.
void add_record(TraceTarget target) noexcept;

}  // namespace talvo::host
