// What a test's stand-in procedure does to post: the concept code and the
// amount into the shared entry buffer, then appended to the queue.
#pragma once

#include <string_view>

#include "core/records.h"
#include "standin/libs/hostrt_control.h"
#include "talvo/host_abi.h"

namespace talvo::test_support {

inline void post(std::string_view concept_code, double amount) {
    const records::HostView<records::RecordId::Entry> entry{kelm_tab_n_entry};
    records::set(entry, records::TAB_N_Concepto, concept_code);
    records::set(entry, records::TAB_N_Valor, amount);
    hostrt_append(&kelm_tab_n_queue);
}

// The loan record the host positioned for the call.
inline records::HostView<records::RecordId::Loan> positioned_loan() {
    return records::HostView<records::RecordId::Loan>{
        static_cast<unsigned char*>(hostrt_instance(&kelm_msp_record))};
}

}  // namespace talvo::test_support
