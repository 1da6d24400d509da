// Small runs built in code for the tests of the settlement and its outputs.
#pragma once

#include <string_view>
#include <utility>

#include "core/records.h"
#include "standin/run_data.h"

namespace talvo::test_support {

inline standin::ConceptBuffer concept_buffer(std::string_view code, std::string_view interest = "",
                                             std::string_view charge = "") {
    standin::ConceptBuffer buffer{};
    records::set(buffer, records::CMP_CONCEPTO, code);
    records::set(buffer, records::CMP_CPTO_I, interest);
    records::set(buffer, records::CMP_CPTO_C, charge);
    return buffer;
}

inline standin::Loan loan(std::size_t index, std::string_view prestamo, double cuota = 0,
                          std::size_t concept_index = 0) {
    standin::Loan loan;
    loan.index = index;
    loan.concept_index = concept_index;
    records::set(loan.record, records::MSP_PRESTAMO, prestamo);
    records::set(loan.record, records::MSP_EMPLEADO, "E-" + std::to_string(index));
    records::set(loan.record, records::MSP_Cuota, cuota);
    return loan;
}

// The concept code and amount of a queue entry.
inline std::pair<std::string, double> entry_of(const standin::EntryBuffer& entry) {
    return {std::string{records::get(entry, records::TAB_N_Concepto)},
            records::get(entry, records::TAB_N_Valor)};
}

}  // namespace talvo::test_support
