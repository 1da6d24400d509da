// PRUZ, the host's services library. Each service asks the answers that the
// driver bound for the calling thread in HOSTRT, and delivers a text answer
// by the rule of the ABI: at most room - 1 bytes and a NUL into the caller's
// buffer, and the full length as the result.
#include <cstdint>
#include <cstring>

#include "standin/libs/c_text.h"
#include "standin/libs/hostrt_control.h"
#include "talvo/host_abi.h"

namespace {

using talvo::standin::c_text;
using talvo::standin::service_text;

std::uint32_t deliver(char* result, std::uint32_t room, hostrt_text text) noexcept {
    if (result != nullptr && room > 0) {
        const std::uint32_t length = text.size < room ? text.size : room - 1;
        if (length > 0) std::memcpy(result, text.data, length);
        result[length] = '\0';
    }
    return text.size;
}

const hostrt_services* bound_services(void** context) noexcept {
    const hostrt_services* services = nullptr;
    hostrt_thread_services(&services, context);
    return services;
}

}  // namespace

extern "C" {

std::uint32_t pruz_leervsv(char* result, std::uint32_t room, const char* name,
                           const std::uint8_t* option, const char* description, const char* kind,
                           const char* default_value, const char* text1, const char* text2) {
    void* context = nullptr;
    const hostrt_services* services = bound_services(&context);
    if (services == nullptr || services->leervsv == nullptr) {
        return deliver(result, room, service_text(c_text(default_value)));
    }
    return deliver(
        result, room,
        services->leervsv(context, name, option, description, kind, default_value, text1, text2));
}

std::uint32_t pruz_varcptgen(char* result, std::uint32_t room, const char* concept_code,
                             const char* selector1, const char* selector2, const char* name,
                             const std::uint8_t* option) {
    void* context = nullptr;
    const hostrt_services* services = bound_services(&context);
    if (services == nullptr || services->varcptgen == nullptr) {
        return deliver(result, room, service_text({}));
    }
    return deliver(result, room,
                   services->varcptgen(context, concept_code, selector1, selector2, name, option));
}

double pruz_o_sldmsp(const char* loan, const char* concept_code, const std::uint8_t* option1,
                     const std::uint8_t* option2, const std::uint8_t* option3) {
    void* context = nullptr;
    const hostrt_services* services = bound_services(&context);
    if (services == nullptr || services->o_sldmsp == nullptr) return 0;
    return services->o_sldmsp(context, loan, concept_code, option1, option2, option3);
}

}  // extern "C"
