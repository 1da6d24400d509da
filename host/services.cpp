#include "host/services.h"

#include <cstring>

#include "core/nul_search.h"
#include "core/records.h"

namespace talvo::host {
namespace {

constexpr std::uint8_t kOptionZero = 0;
constexpr const char* kNo = "No";

// A text as the NUL-terminated text a service takes: in place when it is
// terminated already, else a copy; fields passed to services are short.
class FieldText {
public:
    static constexpr std::size_t kRoom = 64;
    static_assert(records::MSP_PRESTAMO.room < kRoom && records::CMP_CONCEPTO.room < kRoom &&
                  records::CMP_CPTO_I.room < kRoom);

    explicit FieldText(ServiceText given) noexcept {
        if (given.terminated) {
            text_ = given.text.data();
            return;
        }
        const std::string_view text = given.text;
        const std::size_t n = text.size() < kRoom ? text.size() : kRoom - 1;
        if (n > 0) std::memcpy(buffer_, text.data(), n);
        buffer_[n] = '\0';
        text_ = buffer_;
    }
    FieldText(const FieldText&) = delete;
    FieldText& operator=(const FieldText&) = delete;
    const char* c_str() const noexcept { return text_; }

private:
    const char* text_;
    char buffer_[kRoom];
};

// The room is zeroed by the library's fill, reached through a pointer the
// compiler may not see through: for a block of this size it would otherwise
// write a string store (rep stos), which on current x86 machines takes about
// three times as long as the library's vector stores (35 against 12 ns).
void fill_zero(void* bytes, std::size_t size) noexcept {
    std::memset(bytes, 0, size);
}
void (*const volatile g_fill_zero)(void*, std::size_t) noexcept = &fill_zero;

}  // namespace

SettingReader::SettingReader() noexcept {
    g_fill_zero(buffer_.data(), buffer_.size());
}

char* SettingReader::cleared() noexcept {
    // Past the last answer every byte is zero already, so a short answer is
    // cleared by one fixed-size store that the compiler writes out in place.
    if (used_ <= records::kShortSpan) {
        std::memset(buffer_.data(), 0, records::kShortSpan);
    } else {
        std::memset(buffer_.data(), 0, used_);
    }
    used_ = 0;
    return buffer_.data();
}

std::string_view SettingReader::answer(std::uint32_t full_length) noexcept {
    // The host returns the answer's full length and ends what it writes with
    // a NUL, so the NUL is looked for first where the length puts it; the
    // rest of the room is searched only when the host wrote more than it said.
    const std::size_t room = buffer_.size();
    const std::size_t said = (full_length < room ? full_length : room - 1) + 1;
    std::size_t length = records::first_nul(buffer_.data(), 0, said);
    if (length == said) length = records::first_nul(buffer_.data(), said, room);
    used_ = length < room ? length + 1 : length;
    return {buffer_.data(), length};
}

std::string_view SettingReader::system_setting(const char* name, const char* description,
                                               const char* kind,
                                               const char* default_value) noexcept {
    return answer(pruz_leervsv(cleared(), static_cast<std::uint32_t>(buffer_.size()), name,
                               &kOptionZero, description, kind, default_value, nullptr, nullptr));
}

std::string_view SettingReader::concept_setting(ServiceText concept_code,
                                                const char* name) noexcept {
    const FieldText code{concept_code};
    return answer(pruz_varcptgen(cleared(), static_cast<std::uint32_t>(buffer_.size()),
                                 code.c_str(), kNo, kNo, name, &kOptionZero));
}

double loan_balance(ServiceText loan, ServiceText concept_code) noexcept {
    const FieldText loan_text{loan};
    const FieldText concept_text{concept_code};
    return pruz_o_sldmsp(loan_text.c_str(), concept_text.c_str(), &kOptionZero, &kOptionZero,
                         nullptr);
}

}  // namespace talvo::host
