/*
 * Converts between stored four-byte dates, day numbers, calendar dates and text. Stored dates have
 * years that chrono can hold and go to it directly. `civil_date` and `day_number_of` also take
 * years far outside that range: they shift the value by whole 400-year cycles into years 1 to 400,
 * convert there and shift the result back.
 */
#include "core/dates.h"

#include <charconv>
#include <chrono>

namespace talvo::dates {
namespace {

namespace chr = std::chrono;

// 01.01.0001 is day number 1; std::chrono counts from 01.01.1970.
constexpr std::int64_t kEpochDayNumber = 719'163;
// The Gregorian calendar repeats every 400 years of 146,097 days.
constexpr std::int64_t kCycleDays = 146'097;
constexpr std::int64_t kCycleYears = 400;
// Day numbers in [kCycleBase, kCycleBase + kCycleDays) lie well inside chrono's
// year range; others are moved there by whole cycles.
constexpr std::int64_t kCycleBase = 1;

// Rounds down where C++ division rounds toward zero: -1 / 400 is 0 with remainder -1, and the
// differing signs make it -1. Values before year 1 thus land in the cycle below.
std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The cast to int and chrono's year range both limit the argument, so callers must bring it into
// range first.
chr::year_month_day to_ymd(std::int64_t day_number) noexcept {
    return chr::year_month_day{
        chr::sys_days{chr::days{static_cast<int>(day_number - kEpochDayNumber)}}};
}

std::int64_t to_day_number(const chr::year_month_day& date) noexcept {
    return chr::sys_days{date}.time_since_epoch().count() + kEpochDayNumber;
}

}  // namespace

std::int32_t day_number(records::StoredDate date) noexcept {
    const auto& b = date.bytes;
    const unsigned day = b[0];
    const unsigned month = b[1];
    // The year is stored low byte first: E8 07 reads as 0x07E8, 2024. Going through int16_t turns
    // values from 0x8000 up negative, and the next line rejects them.
    const auto year = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[2] | (b[3] << 8)));
    if (year < 1) return kNoDate;  // four zero bytes, and years before 0001
    const chr::year_month_day ymd{chr::year{year}, chr::month{month}, chr::day{day}};
    if (!ymd.ok()) return kNoDate;
    return static_cast<std::int32_t>(to_day_number(ymd));
}

records::StoredDate stored_date(std::int32_t day_number) noexcept {
    records::StoredDate date;
    if (day_number < 1 || day_number > kLastDayNumber) return date;
    const chr::year_month_day ymd = to_ymd(day_number);
    const auto year = static_cast<std::uint16_t>(static_cast<int>(ymd.year()));
    date.bytes = {static_cast<unsigned char>(static_cast<unsigned>(ymd.day())),
                  static_cast<unsigned char>(static_cast<unsigned>(ymd.month())),
                  static_cast<unsigned char>(year & 0xFFu), static_cast<unsigned char>(year >> 8)};
    return date;
}

CivilDate civil_date(std::int64_t day_number) noexcept {
    // Day number 0 gives cycle -1, so day 146,097 is converted instead: 31.12.0400, which less 400
    // years is 31.12.0000.
    const std::int64_t cycles = floor_div(day_number - kCycleBase, kCycleDays);
    const chr::year_month_day ymd = to_ymd(day_number - cycles * kCycleDays);
    return {static_cast<int>(ymd.year()) + cycles * kCycleYears, static_cast<unsigned>(ymd.month()),
            static_cast<unsigned>(ymd.day())};
}

std::int64_t day_number_of(std::int64_t year, unsigned month, unsigned day) noexcept {
    // Year 0 gives cycle -1 and is worked out as year 400, a leap year like it, before 146,097
    // days are taken off again.
    const std::int64_t cycles = floor_div(year - 1, kCycleYears);
    const chr::year_month_day ymd{chr::year{static_cast<int>(year - cycles * kCycleYears)},
                                  chr::month{month}, chr::day{day}};
    return to_day_number(ymd) + cycles * kCycleDays;
}

std::int32_t days_in_year(std::int64_t year) noexcept {
    // The Gregorian rule, as the calendar above counts it.
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0) ? 366 : 365;
}

std::size_t date_text(std::int64_t day_number, char* out) noexcept {
    if (day_number == kNoDate) return 0;
    const CivilDate date = civil_date(day_number);
    char* p = out;
    const auto two_digits = [&p](unsigned value) {
        *p++ = static_cast<char>('0' + value / 10);
        *p++ = static_cast<char>('0' + value % 10);
    };
    two_digits(date.day);
    *p++ = '.';
    two_digits(date.month);
    *p++ = '.';
    std::int64_t year = date.year;
    if (year < 0) {
        *p++ = '-';
        year = -year;
    }
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, year);
    // Pads by the count of digits written, so year 5 becomes 0005 and 12345 stays whole. The sign
    // is already out and does not count.
    for (auto n = end - digits; n < 4; ++n) *p++ = '0';
    for (const char* d = digits; d != end; ++d) *p++ = *d;
    (void)ec;
    return static_cast<std::size_t>(p - out);
}

}  // namespace talvo::dates
