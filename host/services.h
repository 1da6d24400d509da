// The host's three services, as the module calls them.
//
// Every call the module makes passes the same optional arguments: option 0,
// the two further texts of LEERVSV omitted, the selectors "No", "No" of
// VARCPTGEN, and options 0, 0 and an omitted third for O_SLDMSP. Field texts
// are passed up to their NUL (or their room's end), NUL-terminated: in place when
// the field holds that NUL, else as copies.
#pragma once

#include <array>
#include <string_view>

#include "core/records.h"
#include "talvo/host_abi.h"

namespace talvo::host {

// A text to pass to a service. A field whose NUL lies in its room right after
// the text is passed in place, already NUL-terminated; any other text as a
// NUL-terminated copy.
struct ServiceText {
    std::string_view text;
    bool terminated = false;  // text.data()[text.size()] is a NUL the caller may pass

    ServiceText(std::string_view plain) noexcept : text(plain) {}  // NOLINT: implicit by design
    ServiceText(std::string_view field_text, bool nul_follows) noexcept
        : text(field_text), terminated(nul_follows) {}
};

// The text of a field as a service takes it; `text` is what get() read of
// that field.
template <records::RecordId R, records::Access A>
ServiceText service_text(records::TextField<R, A> field, std::string_view text) noexcept {
    return {text, text.size() < field.room};
}
template <records::RecordId R, records::Access A>
ServiceText service_text(records::RecordView<R, records::Side::Module> record,
                         records::TextField<R, A> field) noexcept {
    return service_text(field, get(record, field));
}

// The buffer the settings services write their answers into, one for every
// setting of a call. Zeroing a whole room for each answer would cost more than
// the answer itself, so it is zeroed once and after each answer only the bytes
// up to that answer's NUL are cleared again: every byte is zero or written by
// the host, and an answer that lacks its NUL still ends at the end of the room.
class SettingReader {
public:
    SettingReader() noexcept;

    // LEERVSV(name, 0, description, kind, default_value, omitted, omitted).
    // The answer, up to its first NUL, is valid until the next read.
    std::string_view system_setting(const char* name, const char* description, const char* kind,
                                    const char* default_value) noexcept;

    // VARCPTGEN(concept, "No", "No", name, 0); valid until the next read.
    std::string_view concept_setting(ServiceText concept_code, const char* name) noexcept;
    std::string_view concept_setting(std::string_view concept_code, const char* name) noexcept {
        return concept_setting(ServiceText{concept_code}, name);
    }

private:
    char* cleared() noexcept;
    std::string_view answer(std::uint32_t full_length) noexcept;

    std::array<char, TALVO_SETTING_TEXT_ROOM> buffer_;  // zeroed by the constructor
    std::size_t used_ = 0;  // bytes of the last answer, its NUL included
};

// O_SLDMSP(loan, concept, 0, 0, omitted).
double loan_balance(ServiceText loan, ServiceText concept_code) noexcept;

// The balance of the loan under its own concept: MSP:PRESTAMO, CMP:CONCEPTO.
inline double loan_balance(records::LoanRecord loan, records::ConceptRecord cmp) noexcept {
    return loan_balance(service_text(loan, records::MSP_PRESTAMO),
                        service_text(cmp, records::CMP_CONCEPTO));
}

}  // namespace talvo::host
