// The posting rule: TAB_N:Concepto = the code's first 4 characters and a NUL,
// TAB_N:Valor = the amount unchanged, then a copy of the entry buffer goes to
// the end of GLO:TAB_N. No other byte of the buffer is written, so the entry
// carries whatever the host left there.
//
// The buffer is shared by every thread and the module takes no lock: the host
// must not let two calls post at the same time.
#pragma once

#include <string_view>

namespace talvo::host {

void post(std::string_view concept_code, double amount) noexcept;

}  // namespace talvo::host
