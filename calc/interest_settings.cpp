// The interest settings of the loan's interest concept, and the choice of
// method: "N" (trailing blanks dropped, either case) is the periodic method,
// every other code, the empty one included, the day-count method.
#include "calc/routines.h"
#include "calc/text_number.h"
#include "calc/trace_text.h"
#include "core/records.h"
#include "host/binding.h"
#include "host/services.h"

namespace talvo::calc {

using namespace records;

void interest_settings(WorkArea& wa) noexcept {
    const ConceptRecord cmp = host::concept_record();
    const std::string_view cpto_i = get(cmp, CMP_CPTO_I);
    const host::ServiceText cpto_i_code = host::service_text(CMP_CPTO_I, cpto_i);

    const std::string_view method = wa.settings.system_setting(
        "MSP:TpCalcInt", "Tipo de Calculo De Interses N-Normal , D-Dias", "Afanumerica", "N");
    const std::string_view first4 = method.substr(0, sizeof wa.LOC_TpCalcInt - 1);
    first4.copy(wa.LOC_TpCalcInt, first4.size());
    wa.LOC_TpCalcInt[first4.size()] = '\0';
    const std::string_view code{wa.LOC_TpCalcInt, first4.size()};

    const std::string_view rate_kind = wa.settings.concept_setting(cpto_i_code, "MSP:TipInt");
    wa.LOC_TIPINT = rate_kind.empty() ? ' ' : rate_kind.front();

    wa.LOC_NPER = read_number(wa.settings.concept_setting(cpto_i_code, "MSP:NPer"));

    // From here on the detail trace follows the interest concept alone.
    wa.LOC_DebugCpt = read_switch(wa.settings.concept_setting(cpto_i_code, "MSP:Debug"));

    if (wa.LOC_Debug != 0) {
        TraceText line;
        line.text(" PARA EL CONCEPTO DE iNTERES  CMP:CPTO_I ")
            .text(cpto_i)
            .text(" LOC:TpCalcInt ")
            .text(code)
            .text(" LOC:TIPINT ")
            .text(wa.LOC_TIPINT)
            .text(" LOC:NPER ")
            .real(wa.LOC_NPER);
        line.write_to(host::trace_target());
    }

    if (equals_trimmed_upper(code, "N")) {
        periodic_interest(wa);
    } else {
        day_count_interest(wa);
    }
}

}  // namespace talvo::calc
