#include "host/services.h"

#include <cstring>

#include "host/records.h"

namespace talvo::host {
namespace {

constexpr std::uint8_t kOptionZero = 0;
constexpr const char* kNo = "No";

// A field text as a NUL-terminated copy; fields passed to services are short.
class FieldText {
public:
    static constexpr std::size_t kRoom = 64;
    static_assert(records::MSP_PRESTAMO.room < kRoom && records::CMP_CONCEPTO.room < kRoom &&
                  records::CMP_CPTO_I.room < kRoom);

    explicit FieldText(std::string_view text) noexcept {
        const std::size_t n = text.size() < kRoom ? text.size() : kRoom - 1;
        std::memcpy(buffer_, text.data(), n);
        buffer_[n] = '\0';
    }
    const char* c_str() const noexcept { return buffer_; }

private:
    char buffer_[kRoom];
};

}  // namespace

std::string_view SettingText::view() const noexcept {
    const void* nul = std::memchr(buffer.data(), '\0', buffer.size());
    return {buffer.data(),
            nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - buffer.data())
                : buffer.size()};
}

SettingText read_system_setting(const char* name, const char* description, const char* kind,
                                const char* default_value) noexcept {
    SettingText text;
    pruz_leervsv(text.buffer.data(), static_cast<std::uint32_t>(text.buffer.size()), name,
                 &kOptionZero, description, kind, default_value, nullptr, nullptr);
    return text;
}

SettingText read_concept_setting(std::string_view concept_code, const char* name) noexcept {
    SettingText text;
    const FieldText code{concept_code};
    pruz_varcptgen(text.buffer.data(), static_cast<std::uint32_t>(text.buffer.size()), code.c_str(),
                   kNo, kNo, name, &kOptionZero);
    return text;
}

double loan_balance(std::string_view loan, std::string_view concept_code) noexcept {
    const FieldText loan_text{loan};
    const FieldText concept_text{concept_code};
    return pruz_o_sldmsp(loan_text.c_str(), concept_text.c_str(), &kOptionZero, &kOptionZero,
                         nullptr);
}

}  // namespace talvo::host
