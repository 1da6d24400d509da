// The 360-day count of the day-count method.
//
// (YF - YU) x 360 + (MF - MU) x 30 + (DF - DU), from the year, month and day of
// the two dates as they stand. No day of the month is adjusted: a 31st counts
// as 31 and the last day of February as 28 or 29, so the count follows the
// calendar's own day numbers within a month and every month weighs 30.
//
//   31.01.2024 -> 29.02.2024: 0 x 360 + 1 x 30 + (29 - 31) = 28   (calendar: 29)
//   30.04.2024 -> 31.05.2024: 0 x 360 + 1 x 30 + (31 - 30) = 31
//   15.12.2023 -> 14.01.2024: 1 x 360 - 11 x 30 + (14 - 15) = 29  (calendar: 30)
//
// Worked in 64 bits: day numbers far from the calendar's range (from a
// TNM:Dias near the 32-bit limit) would overflow a 32-bit sum.
#pragma once

#include <cstdint>

namespace talvo::calc {

std::int64_t days_360(std::int64_t from_day_number, std::int64_t to_day_number) noexcept;

}  // namespace talvo::calc
