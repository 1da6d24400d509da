#include "calc/work_area.h"

#include "calc/text_number.h"
#include "core/dates.h"
#include "core/records.h"

namespace talvo::calc {

using namespace records;

void set_period_days(WorkArea& wa, PeriodRecord period, PayrollTypeRecord payroll_type) noexcept {
    // Day numbers lie in 0 .. 11,967,900, so this count fits 32 bits.
    wa.DiasPer =
        dates::day_number(get(period, CPR_F_Fin)) - dates::day_number(get(period, CPR_F_Ini)) + 1;
    const double most_days = get(payroll_type, TNM_Dias);
    if (most_days < wa.DiasPer) wa.DiasPer = saturating_int32(most_days);
}

}  // namespace talvo::calc
