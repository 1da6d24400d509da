// The day-count method: interest on the balance for the days since
// MSP:F_Ult_Int, worked out only once MSP:F_Ult_Int + MSP:Per_I has reached
// the end of the period (a period ending on 28 or 29 February reaches two or
// one days further). Fills in an empty MSP:F_Ult_Int and a zero MSP:Per_I in
// the loan buffer first, due or not.
#include "calc/day_count_interest.h"

#include "calc/interest_steps.h"
#include "calc/routines.h"
#include "calc/text_number.h"
#include "calc/trace_text.h"
#include "core/dates.h"
#include "core/records.h"
#include "host/binding.h"
#include "host/services.h"

namespace talvo::calc {

using namespace records;

std::int64_t days_360(std::int64_t from_day_number, std::int64_t to_day_number) noexcept {
    const dates::CivilDate from = dates::civil_date(from_day_number);
    const dates::CivilDate to = dates::civil_date(to_day_number);
    return (to.year - from.year) * 360 + (static_cast<std::int64_t>(to.month) - from.month) * 30 +
           (static_cast<std::int64_t>(to.day) - from.day);
}

namespace {

// Days added to the end of a period that ends on 28 or 29 February.
std::int32_t february_allowance(std::int32_t end_day_number) noexcept {
    const dates::CivilDate end = dates::civil_date(end_day_number);
    if (end.month == 2 && end.day >= 28) return static_cast<std::int32_t>(30 - end.day);
    return 0;
}

void trace_not_due(LoanRecord loan, std::int32_t last_interest, std::int32_t period_end,
                   std::int32_t days_extra) noexcept {
    TraceText line;
    line.text("Prestamo ")
        .text(trim_trailing_blanks(get(loan, MSP_PRESTAMO)))
        .text(" empleado ")
        .text(trim_trailing_blanks(get(loan, MSP_EMPLEADO)))
        .text(" Intereses No Generados ")
        .text(" MSP:F_Ult_Int ")
        .date(last_interest)
        .text(" + MSP:Per_I ")
        .integer(get(loan, MSP_Per_I))
        .text(" Mayor que CPR:F_Fin ")
        .date(period_end)
        .text(" +  DiasExc# ")
        .integer(days_extra);
    line.write_to(host::trace_target());
}

}  // namespace

void day_count_interest(WorkArea& wa) noexcept {
    const LoanRecord loan = host::loan_record();
    const ConceptRecord cmp = host::concept_record();
    const PeriodRecord period = host::period_record();
    const PayrollTypeRecord payroll_type = host::payroll_type_record();

    set_period_days(wa, period, payroll_type);

    if (dates::day_number(get(loan, MSP_F_Ult_Int)) <= 0) {
        set(loan, MSP_F_Ult_Int, dates::stored_date(dates::day_number(get(loan, MSP_F_Prestamo))));
    }
    if (get(loan, MSP_Per_I) == 0) set(loan, MSP_Per_I, wa.DiasPer);

    wa.Saldo = host::loan_balance(loan, cmp);
    wa.SldTtl = interest_base(wa.Saldo, cmp);

    const std::int32_t period_start = dates::day_number(get(period, CPR_F_Ini));
    const std::int32_t period_end = dates::day_number(get(period, CPR_F_Fin));
    const std::int32_t last_interest = dates::day_number(get(loan, MSP_F_Ult_Int));

    wa.DiasExc = february_allowance(period_end);

    // 64-bit sums: MSP:Per_I may be anything a 32-bit field holds.
    const bool due =
        std::int64_t{last_interest} + get(loan, MSP_Per_I) <= std::int64_t{period_end} + wa.DiasExc;
    if (!due) {
        if (wa.LOC_DebugCpt != 0) trace_not_due(loan, last_interest, period_end, wa.DiasExc);
        return;
    }

    std::int64_t span_end = period_end;
    const std::int64_t cut_end = std::int64_t{period_start} + wa.DiasPer - 1;
    if (cut_end < span_end) span_end = cut_end;
    wa.FFinInt = static_cast<double>(span_end);

    wa.DiaInt = wa.FFinInt - last_interest;
    if (calendar_year_basis(loan)) {
        wa.DiaAno = days_of_calendar_year(period_end);
    } else {
        wa.DiaAno = kDaysOf360DayYear;
        wa.DiaInt = static_cast<double>(days_360(last_interest, span_end));
    }

    wa.PrcInt = rate_for_days(get(loan, MSP_I), wa.DiaAno, wa.DiaInt);

    if (equals_trimmed(get(loan, MSP_Pag_Interes), "V")) wa.SldTtl = wa.SldTtl - wa.CuotaK;

    wa.VlrInt = rounded_interest(wa.SldTtl, wa.PrcInt);
}

}  // namespace talvo::calc
