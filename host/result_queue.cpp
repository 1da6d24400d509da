/*
 * Fills the shared entry buffer, then queues it; the append comes last because it copies the
 * buffer as it stands.
 */
#include "host/result_queue.h"

#include "core/records.h"
#include "host/binding.h"

namespace talvo::host {

void post(std::string_view concept_code, double amount) noexcept {
    const records::EntryRecord entry = entry_buffer();
    // Four characters and the NUL exactly fill the field's 5 bytes.
    records::set(entry, records::TAB_N_Concepto, concept_code.substr(0, 4));
    records::set(entry, records::TAB_N_Valor, amount);
    append_entry();
}

}  // namespace talvo::host
