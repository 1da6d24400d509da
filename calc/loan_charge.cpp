// The loan charge: a percentage of the loan's base amount for the days of the
// period, scaled by the payroll type's factor over 1000; only above the
// concept's minimum and while the balance is positive.

#include "calc/routines.h"
#include "core/records.h"
#include "host/binding.h"
#include "host/services.h"

namespace talvo::calc {

using namespace records;

void loan_charge(WorkArea& wa) noexcept {
    const LoanRecord loan = host::loan_record();
    const ConceptRecord cmp = host::concept_record();
    const PeriodRecord period = host::period_record();
    const PayrollTypeRecord payroll_type = host::payroll_type_record();

    const double base = get(loan, MSP_Vlr_Base);
    if (!(get(cmp, CMP_Vlr_Minimo) < base)) return;

    set_period_days(wa, period, payroll_type);

    wa.SldTtl = host::loan_balance(loan, cmp);
    if (!(wa.SldTtl > 0)) return;

    // A payroll type with no divisor charges nothing.
    const double divisor = get(payroll_type, TNM_Fct_Den);
    if (divisor == 0) return;

    const double numerator =
        get(loan, MSP_Prc_Cargo) / 100 * base * wa.DiasPer * get(payroll_type, TNM_Fct_Num);
    wa.VlrCargo = numerator / (divisor * 1000);
}

}  // namespace talvo::calc
