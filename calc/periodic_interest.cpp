// The periodic method: interest for one payroll period as a fraction of the
// balance, by the compound rate (rate kind "A") or the simple rate over a
// 360-day or calendar year; charged on every run, no due test.
#include "calc/interest_steps.h"
#include "calc/power.h"
#include "calc/routines.h"
#include "calc/text_number.h"
#include "calc/trace_text.h"
#include "core/dates.h"
#include "core/records.h"
#include "host/binding.h"
#include "host/services.h"

namespace talvo::calc {

using namespace records;

namespace {

// DiaAno$ by the year basis; CPR:F_Fin is read only under "J".
double days_of_year(LoanRecord loan, PeriodRecord period) noexcept {
    if (!calendar_year_basis(loan)) return kDaysOf360DayYear;
    // The end date alone picks the year: a period from 28.12.2023 to 03.01.2024 is divided by 366
    // for all its days.
    return days_of_calendar_year(dates::day_number(get(period, CPR_F_Fin)));
}

}  // namespace

// Posts nothing itself: it leaves VlrInt and a possibly lowered CuotaK in the work area, and
// settle_loan posts both after interest_settings returns.
void periodic_interest(WorkArea& wa) noexcept {
    const PeriodRecord period = host::period_record();
    const PayrollTypeRecord payroll_type = host::payroll_type_record();
    const LoanRecord loan = host::loan_record();
    const ConceptRecord cmp = host::concept_record();
    const double rate = get(loan, MSP_I);

    // Must come before DiasPer is read on the next line; loan_charge keeps the same order.
    set_period_days(wa, period, payroll_type);
    wa.DiaInt = wa.DiasPer;
    wa.SldTtl = interest_base(host::loan_balance(loan, cmp), cmp);
    wa.DiaAno = days_of_year(loan, period);

    if (wa.LOC_DebugCpt != 0) {
        TraceText line;
        line.text(" SALDO ")
            .real(wa.SldTtl)
            .text(" DIAS ANO ")
            .real(wa.DiaAno)
            .text(" MSP:I ")
            .real(rate)
            .text(" DiaAno$ ")
            .real(wa.DiaAno)
            .text(" DiaInt$ ")
            .real(wa.DiaInt);
        line.write_to(host::trace_target());
    }

    // LOC_TIPINT is a single char without a terminator, hence the view of explicit length 1.
    if (equals_trimmed_upper({&wa.LOC_TIPINT, 1}, "A")) {
        // The negated test also catches NaN, and it must precede the division 1 / LOC_NPER. The
        // replacement stays in the work area, so the trace below shows 2.
        if (!(wa.LOC_NPER > 0)) wa.LOC_NPER = 2;
        // WINT cuts the yearly rate to 8 decimals before the root is taken. With rate 21 and
        // LOC_NPER 2, WINT is 0.21 and PrcInt is the root of 1.21 less 1, about 0.1; DiaInt and
        // DiaAno play no part.
        wa.WINT = PackedDecimal::from_real(rate / 100);
        wa.PrcInt = correctly_rounded_pow(wa.WINT.one_plus_to_real(), 1 / wa.LOC_NPER) - 1;
    } else {
        // Rate 24 over 30 of 360 days gives 24 / 100 / 360 x 30 = 0.02.
        wa.PrcInt = rate_for_days(rate, wa.DiaAno, wa.DiaInt);
    }

    if (wa.LOC_DebugCpt != 0) {
        TraceText line;
        line.text(" SALDO ")
            .real(wa.SldTtl)
            .text(" PrcInt$ ")
            .real(wa.PrcInt)
            .text(" LOC:NPER ")
            .real(wa.LOC_NPER)
            .text(" WINT ")
            .real(wa.WINT.to_real())
            .text(" CuotaK$ ")
            .real(wa.CuotaK);
        line.write_to(host::trace_target());
    }

    wa.VlrInt = rounded_interest(wa.SldTtl, wa.PrcInt);

    // Needs VlrInt final. With a base of 50000 and interest of 1000, a CuotaK of 80000 drops to
    // 51000. A negative sum pulls CuotaK below zero, and post_if_positive then posts no
    // instalment.
    if (wa.SldTtl + wa.VlrInt < wa.CuotaK) wa.CuotaK = wa.SldTtl + wa.VlrInt;

    if (wa.LOC_Debug != 0) {
        TraceText line;
        line.text(" CuotaK$ ")
            .real(wa.CuotaK)
            .text(" VlrInt$ ")
            .real(wa.VlrInt)
            .text(" PrcInt$ ")
            .real(wa.PrcInt)
            .text(" MSP:Pag_Interes ")
            .text(get(loan, MSP_Pag_Interes));
        const host::TraceTarget trace = host::trace_target();
        line.write_to(trace);

        TraceText totals;
        totals.text(" SldTtl$ ")
            .real(wa.SldTtl)
            .text(" MSP:MONTO_T ")
            .real(get(loan, MSP_MONTO_T))
            .text(" MSP:ACUM_PAG ")
            .real(get(loan, MSP_ACUM_PAG))
            .text(" CMP:Vlr_I_Exc ")
            .real(get(cmp, CMP_Vlr_I_Exc))
            .text(" MSP:I ")
            .real(rate)
            .text(" DiaAno$ ")
            .real(wa.DiaAno)
            .text(" PrcInt$ ")
            .real(wa.PrcInt)
            .text(" VlrInt$ ")
            .real(wa.VlrInt);
        totals.write_to(trace);
    }
}

}  // namespace talvo::calc
