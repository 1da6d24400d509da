#include "host/binding.h"

#include <cstring>

#include "talvo/host_abi.h"

namespace talvo::host {
namespace {

std::string_view bounded_text(const char* text, std::size_t room) noexcept {
    const void* nul = std::memchr(text, '\0', room);
    return {text, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : room};
}

}  // namespace

std::string_view glo_ano() noexcept {
    return bounded_text(kelm_glo_ano, sizeof kelm_glo_ano);
}
std::string_view glo_mes() noexcept {
    return bounded_text(kelm_glo_mes, sizeof kelm_glo_mes);
}

void add_record(TraceTarget target) noexcept {
    hostrt_add(target.file);
}

}  // namespace talvo::host
