/*
 * Gives the host's two text globals as views into the host's own arrays, so later changes show
 * through, and appends trace records.
 */
#include "host/binding.h"

#include <cstring>

#include "core/nul_search.h"
#include "talvo/host_abi.h"

namespace talvo::host {
namespace {

std::string_view bounded_text(const char* text, std::size_t room) noexcept {
    return {text, records::first_nul(text, 0, room)};
}

}  // namespace

std::string_view glo_ano() noexcept {
    return bounded_text(kelm_glo_ano, sizeof kelm_glo_ano);
}
std::string_view glo_mes() noexcept {
    return bounded_text(kelm_glo_mes, sizeof kelm_glo_mes);
}

// Only the file is passed on, so target.record must be filled beforehand.
void add_record(TraceTarget target) noexcept {
    hostrt_add(target.file);
}

}  // namespace talvo::host
