// Stored dates and day numbers.
//
// A day number counts days in the proleptic Gregorian calendar with
// 01.01.0001 = 1, so the difference of two day numbers is the days between the
// dates, and every date a record can hold (years 1 to 32767) has a day number
// from 1 to 11,967,900. Day number 0 stands for no date.
//
//   stored 00 00 0000 (four zero bytes)   -> 0, and 0 stores back as four zero bytes
//   stored 31.12.2024 / 01.01.2025        -> 739251 / 739252
//   stored 29.02.2024                     -> 738945; its year, month, day: 2024, 2, 29
//
// A stored date that is no calendar date (day 0, a month 13, 30 February, a
// year of 0 or below) gives 0: it is treated exactly like no date, never
// normalised into a neighbouring day. Going the other way, a day number
// outside 1 .. 11,967,900 stores as four zero bytes.
//
// The calendar itself is std::chrono's; this file only converts at the edge.
// Arithmetic on day numbers is left to the callers, in integers wide enough
// for their sums.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/records.h"

namespace talvo::dates {

inline constexpr std::int32_t kNoDate = 0;
inline constexpr std::int32_t kLastDayNumber = 11'967'900;  // 31.12.32767

struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1 to 12
    unsigned day;    // 1 to 31
};

std::int32_t day_number(records::StoredDate date) noexcept;
records::StoredDate stored_date(std::int32_t day_number) noexcept;

// Year, month and day of any day number, also of 0 (31.12.0000) and of values
// far outside the stored range: the calendar repeats every 400 years.
CivilDate civil_date(std::int64_t day_number) noexcept;

// The day number of a calendar date, for any year; the date must be valid.
std::int64_t day_number_of(std::int64_t year, unsigned month, unsigned day) noexcept;

// 365 or 366: the day number of 31 December minus that of 1 January, plus one.
std::int32_t days_in_year(std::int64_t year) noexcept;

// "DD.MM.YYYY" with leading zeros (a longer year as it is); day number 0 gives
// the empty text. Writes at most kDateTextMax characters, no NUL.
inline constexpr std::size_t kDateTextMax = 32;
std::size_t date_text(std::int64_t day_number, char* out) noexcept;

}  // namespace talvo::dates
