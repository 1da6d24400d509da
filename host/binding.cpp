#include "host/binding.h"

#include <cstring>

#include "talvo/host_abi.h"

namespace talvo::host {
namespace {

unsigned char* instance(const talvo_host_item& item) noexcept {
    return static_cast<unsigned char*>(hostrt_instance(&item));
}

std::string_view bounded_text(const char* text, std::size_t room) noexcept {
    const void* nul = std::memchr(text, '\0', room);
    return {text, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : room};
}

}  // namespace

records::LoanRecord loan_record() noexcept {
    return records::LoanRecord{instance(kelm_msp_record)};
}
records::ConceptRecord concept_record() noexcept {
    return records::ConceptRecord{instance(kelm_cmp_record)};
}
records::PeriodRecord period_record() noexcept {
    return records::PeriodRecord{instance(kelm_cpr_record)};
}
records::PayrollTypeRecord payroll_type_record() noexcept {
    return records::PayrollTypeRecord{instance(kelm_tnm_record)};
}

TraceTarget trace_target() noexcept {
    return {records::TraceRecord{instance(kelm_rru_record)}, hostrt_instance(&kelm_rru_file)};
}

std::string_view glo_ano() noexcept {
    return bounded_text(kelm_glo_ano, sizeof kelm_glo_ano);
}
std::string_view glo_mes() noexcept {
    return bounded_text(kelm_glo_mes, sizeof kelm_glo_mes);
}

records::EntryRecord entry_buffer() noexcept {
    return records::EntryRecord{kelm_tab_n_entry};
}
void append_entry() noexcept {
    hostrt_append(&kelm_tab_n_queue);
}

void add_record(TraceTarget target) noexcept {
    hostrt_add(target.file);
}

}  // namespace talvo::host
