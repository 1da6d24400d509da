// The host's three services, as the module calls them.
//
// Every call the module makes passes the same optional arguments: option 0,
// the two further texts of LEERVSV omitted, the selectors "No", "No" of
// VARCPTGEN, and options 0, 0 and an omitted third for O_SLDMSP. Field texts
// are passed up to their NUL (or their room's end) as NUL-terminated copies.
#pragma once

#include <array>
#include <string_view>

#include "talvo/host_abi.h"

namespace talvo::host {

// A setting as the service returned it, cut to the buffer.
struct SettingText {
    std::array<char, TALVO_SETTING_TEXT_ROOM> buffer{};
    // Up to the first NUL; never past the buffer, whatever the host wrote.
    std::string_view view() const noexcept;
};

// LEERVSV(name, 0, description, kind, default_value, omitted, omitted).
SettingText read_system_setting(const char* name, const char* description, const char* kind,
                                const char* default_value) noexcept;

// VARCPTGEN(concept, "No", "No", name, 0).
SettingText read_concept_setting(std::string_view concept_code, const char* name) noexcept;

// O_SLDMSP(loan, concept, 0, 0, omitted).
double loan_balance(std::string_view loan, std::string_view concept_code) noexcept;

}  // namespace talvo::host
