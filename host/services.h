// The host's three services, as the module calls them.
//
// Every call the module makes passes the same optional arguments: option 0,
// the two further texts of LEERVSV omitted, the selectors "No", "No" of
// VARCPTGEN, and options 0, 0 and an omitted third for O_SLDMSP. Field texts
// are passed up to their NUL (or their room's end) as NUL-terminated copies.
#pragma once

#include <array>
#include <string_view>

#include "host/records.h"
#include "talvo/host_abi.h"

namespace talvo::host {

// The buffer the settings services write their answers into, one for every
// setting of a call. Zeroing a whole room for each answer would cost more than
// the answer itself, so it is zeroed once and after each answer only the bytes
// up to that answer's NUL are cleared again: every byte is zero or written by
// the host, and an answer that lacks its NUL still ends at the end of the room.
class SettingReader {
public:
    // LEERVSV(name, 0, description, kind, default_value, omitted, omitted).
    // The answer, up to its first NUL, is valid until the next read.
    std::string_view system_setting(const char* name, const char* description, const char* kind,
                                    const char* default_value) noexcept;

    // VARCPTGEN(concept, "No", "No", name, 0); valid until the next read.
    std::string_view concept_setting(std::string_view concept_code, const char* name) noexcept;

private:
    char* cleared() noexcept;
    std::string_view answer(std::uint32_t full_length) noexcept;

    std::array<char, TALVO_SETTING_TEXT_ROOM> buffer_{};
    std::size_t used_ = 0;  // bytes of the last answer, its NUL included
};

// O_SLDMSP(loan, concept, 0, 0, omitted).
double loan_balance(std::string_view loan, std::string_view concept_code) noexcept;

// The balance of the loan under its own concept: MSP:PRESTAMO, CMP:CONCEPTO.
inline double loan_balance(records::LoanRecord loan, records::ConceptRecord cmp) noexcept {
    return loan_balance(get(loan, records::MSP_PRESTAMO), get(cmp, records::CMP_CONCEPTO));
}

}  // namespace talvo::host
