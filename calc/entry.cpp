// TALVO, the exported procedure: one call settles one loan.
//
// The work area lives on this call's stack; the host's records are this
// thread's instances; the three postings go out in a fixed order: interest,
// principal instalment, loan charge.
#include <cmath>

#include "calc/float_environment.h"
#include "calc/routines.h"
#include "calc/text_number.h"
#include "calc/trace_text.h"
#include "core/records.h"
#include "host/binding.h"
#include "host/result_queue.h"
#include "host/services.h"
#include "talvo/talvo.h"

namespace talvo::calc {
namespace {

using namespace records;

// Only a finite amount greater than 0 is posted: an infinity would pass the
// "greater than 0" test and corrupt the payroll.
void post_if_positive(std::string_view concept_code, double amount) noexcept {
    if (amount > 0 && std::isfinite(amount)) host::post(concept_code, amount);
}

bool bears_interest(std::string_view pag_interes) noexcept {
    return equals_trimmed(pag_interes, "A") || equals_trimmed(pag_interes, "V");
}

void settle_loan() noexcept {
    WorkArea wa;
    const LoanRecord loan = host::loan_record();
    const ConceptRecord cmp = host::concept_record();

    wa.CuotaK = get(loan, MSP_Cuota);

    wa.LOC_Debug = read_switch(
        wa.settings.system_setting("MSP:DEBUGTALVO", "Visualiza proceso TALVO", "Numerica", "0"));
    const std::string_view concepto = get(cmp, CMP_CONCEPTO);
    wa.LOC_DebugCpt = read_switch(
        wa.settings.concept_setting(host::service_text(CMP_CONCEPTO, concepto), "Msp:DEBUG"));
    if (wa.LOC_DebugCpt != 0) wa.LOC_Debug = 1;

    if (wa.LOC_Debug != 0) {
        TraceText line;
        line.text(" INICIA TALVO ")
            .text(get(loan, MSP_PRESTAMO))
            .text(" EMPLEADO ")
            .text(get(loan, MSP_EMPLEADO))
            .text(" MSP:Cuota ")
            .real(get(loan, MSP_Cuota))
            .text(" Ano ")
            .text(host::glo_ano())
            .text(" Mes ")
            .text(host::glo_mes());
        line.write_to(host::trace_target());
    }

    const std::string_view cpto_i = get(cmp, CMP_CPTO_I);
    if (!is_blank(cpto_i) && bears_interest(get(loan, MSP_Pag_Interes))) {
        interest_settings(wa);
        post_if_positive(cpto_i, wa.VlrInt);
    }

    // Asked on every call; the procedure itself makes no use of the answer.
    host::loan_balance(host::service_text(loan, MSP_PRESTAMO),
                       host::service_text(CMP_CONCEPTO, concepto));

    if (!is_blank(concepto)) post_if_positive(concepto, wa.CuotaK);

    wa.VlrCargo = 0;
    const std::string_view cpto_c = get(cmp, CMP_CPTO_C);
    if (!is_blank(cpto_c) && get(loan, MSP_Prc_Cargo) > 0) {
        loan_charge(wa);
        post_if_positive(cpto_c, wa.VlrCargo);
    }
}

}  // namespace
}  // namespace talvo::calc

extern "C" TALVO_API void TALVO(void) {
    const talvo::calc::DefaultFloatEnvironment environment;
    // Nothing may unwind into the host, whatever it hands back.
    try {
        talvo::calc::settle_loan();
    } catch (...) {
    }
}
