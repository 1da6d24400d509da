// The steps the periodic and the day-count method share, each written once
// under the name the methods use for it.
#pragma once

#include <cstdint>

#include "calc/decimal.h"
#include "calc/text_number.h"
#include "core/dates.h"
#include "core/records.h"

namespace talvo::calc {

// Year basis: "J" (trailing blanks ignored, case significant) counts the days
// of the calendar year; anything else, blank and "j" included, a 360-day year.
inline bool calendar_year_basis(records::LoanRecord loan) noexcept {
    return equals_trimmed(get(loan, records::MSP_Tipo_Ano), "J");
}
inline constexpr double kDaysOf360DayYear = 360;

// DiaAno$ under "J": the days of the year the period's last day (CPR:F_Fin)
// lies in, 365 or 366.
inline double days_of_calendar_year(std::int64_t period_end_day_number) noexcept {
    return dates::days_in_year(dates::civil_date(period_end_day_number).year);
}

// Balance base SldTtl$: the balance less CMP:Vlr_I_Exc, rounded to whole units.
inline double interest_base(double balance, records::ConceptRecord cmp) noexcept {
    return round_to_places(balance - get(cmp, records::CMP_Vlr_I_Exc), 0);
}

// PrcInt$ of a yearly rate over days: MSP:I / 100 / DiaAno$ x DiaInt$, in
// this order, not rounded.
inline double rate_for_days(double yearly_percent, double days_of_year,
                            double days_of_interest) noexcept {
    return yearly_percent / 100 / days_of_year * days_of_interest;
}

// VlrInt$: the base times the fraction, rounded to whole units; 0 unless that
// is greater than 0 (NaN included).
inline double rounded_interest(double base, double fraction) noexcept {
    const double interest = round_to_places(base * fraction, 0);
    return interest > 0 ? interest : 0;
}

}  // namespace talvo::calc
