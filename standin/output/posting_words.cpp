/*
 * Explains the postings of a logged call in sentences. worked_postings computes interest,
 * instalment and charge again from the run data, the loan, the concept record and the service
 * answers in the log, and add_posting sorts the results into posted and not posted. call_words
 * then compares them with the actual postings by position, code and exact amount. A posting that
 * agrees gets the sentence with its working, another one just its code and amount. An answer
 * missing from the log comes up as std::nullopt and leads to the plain form for the whole call.
 */
#include "standin/output/posting_words.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "core/dates.h"
#include "core/real_text.h"
#include "core/records.h"
#include "standin/output/amount_text.h"
#include "talvo/host_abi.h"

namespace talvo::standin {
namespace {

using namespace records;

// ---- figures as the sentences show them ---------------------------------------------

std::string grouped(std::string text) {
    const std::size_t digits_from = !text.empty() && text.front() == '-' ? 1 : 0;
    std::size_t whole_end = text.find('.');
    if (whole_end == std::string::npos) whole_end = text.size();
    // Commas go in from the right, so the positions still to come do not shift: "-1234567.5"
    // becomes "-1234,567.5" and then "-1,234,567.5". The sign is not counted as a digit, hence
    // digits_from.
    for (std::size_t at = whole_end; at > digits_from + 3; at -= 3) text.insert(at - 3, 1, ',');
    return text;
}

// "0.500" -> "0.5", "12.000" -> "12".
std::string without_trailing_zeros(std::string text) {
    // Without a point the zeros are part of the whole number: "100" must not become "1".
    if (text.find('.') == std::string::npos) return text;
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
}

std::string fixed_text(double value, int decimals) {
    // The largest real has 309 whole digits, so the room holds any finite value with the at most
    // 15 decimals asked for in this file.
    std::array<char, 512> text{};
    const int length = std::snprintf(text.data(), text.size(), "%.*f", decimals, value);
    if (length < 0 || static_cast<std::size_t>(length) >= text.size()) return real_text(value);
    return {text.data(), static_cast<std::size_t>(length)};
}

// An unrounded amount to 3 decimals; to its 15 digits when 3 would show a
// half that the rounding to whole units does not see as one.
std::string approximate_text(double value) {
    if (!std::isfinite(value)) return real_text(value);
    std::string text = fixed_text(value, 3);
    // 2.49999 shows as "2.500" at 3 decimals, yet is rounded to 2. A reader would expect 3, so the
    // longer "2.49999" is shown instead.
    if (text.size() >= 4 && text.compare(text.size() - 4, 4, ".500") == 0) {
        text = real_text(value);
    }
    return grouped(without_trailing_zeros(text));
}

// A fraction as a percentage, to 6 significant digits.
std::string percent_text(double fraction) {
    const double percent = fraction * 100;
    if (!std::isfinite(percent) || percent == 0) return real_text(percent) + "%";
    constexpr int kMaxDecimals = 15;
    // The position of the first digit sets the decimals: 12.3456789 has log10 1.09, floor 1, so 4
    // decimals and "12.3457"; 0.05 has floor -2, so 7 decimals, of which the trailing zeros are
    // dropped. Zero was returned above, as it has no logarithm.
    const int decimals = 5 - static_cast<int>(std::floor(std::log10(std::fabs(percent))));
    const std::string text = without_trailing_zeros(
        fixed_text(percent, decimals < 0 ? 0 : std::min(decimals, kMaxDecimals)));
    // A percentage too small for 15 decimals would read as 0, so its real text is shown.
    return grouped(text == "0" || text == "-0" ? real_text(percent) : text) + "%";
}

std::string date_of(std::int64_t day_number) {
    std::array<char, dates::kDateTextMax> text{};
    const std::size_t length = dates::date_text(day_number, text.data());
    return length == 0 ? std::string{"(no date)"} : std::string{text.data(), length};
}

// ---- the module's arithmetic, worked again -------------------------------------------

double parsed(std::string_view text) {
    // from_chars leaves value alone when it finds no number, so such text counts as 0.
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// `value` rounded half away from zero to `places` decimals from its real text
// (15 significant digits), as the module rounds amounts to whole units and
// the compound rate to 8 decimals: the decimal text.
std::string rounded_text(double value, std::size_t places) {
    std::string text = real_text(value);
    const std::size_t point = text.find('.');
    // Text with no more decimals than asked for needs no rounding and is returned as it is,
    // without added zeros.
    if (!std::isfinite(value) || point == std::string::npos || text.size() - point - 1 <= places) {
        return text;
    }
    // The first digit dropped decides alone: from 5 on the size goes up, whatever the sign, so 2.5
    // gives 3 and -2.5 gives -3.
    const bool up = text[point + 1 + places] >= '5';
    // With 0 places the point goes too.
    text.resize(places == 0 ? point : point + 1 + places);
    if (!up) return text;
    std::size_t at = text.size();
    while (at > 0) {
        char& digit = text[--at];
        // The carry passes over the point: 1.999999995 to 8 places is cut to 1.99999999 and
        // becomes 2.00000000.
        if (digit == '.') continue;
        if (digit == '-') break;
        if (digit != '9') {
            ++digit;
            return text;
        }
        digit = '0';
    }
    // Reached when all the digits were 9 and are now 0: "99" became "00" and gets a 1 in front,
    // after the sign if there is one.
    text.insert(text[0] == '-' ? 1 : 0, 1, '1');
    return text;
}

double rounded(double value, std::size_t places) {
    const std::string text = rounded_text(value, places);
    return std::isfinite(value) ? parsed(text) : value;
}

// 1 + WINT as the module forms it: the rate as a fraction rounded to 8
// decimals, held in 15 digits (beyond them, the largest of its sign; NaN as
// 0), plus 1 exactly in decimal, taken as a real.
double one_plus_packed_rate(double fraction) {
    // The rate is counted in units of 10^-8, so that adding 1 is integer arithmetic. A fraction of
    // 0.12 has the decimals "12", filled up to "12000000"; with kScale the total is 112,000,000,
    // which is written as "1.12000000" and read as a real once.
    constexpr std::int64_t kScale = 100'000'000;
    constexpr std::int64_t kMaxUnits = 999'999'999'999'999;
    std::int64_t units = 0;
    if (std::isinf(fraction)) {
        units = fraction < 0 ? -kMaxUnits : kMaxUnits;
    } else if (!std::isnan(fraction)) {
        const std::string text = rounded_text(fraction, 8);
        const bool negative = text[0] == '-';
        const std::size_t from = negative ? 1 : 0;
        const std::size_t point = text.find('.');
        const std::string_view whole{text.data() + from,
                                     (point == std::string::npos ? text.size() : point) - from};
        std::string decimals = point == std::string::npos ? "" : text.substr(point + 1);
        decimals.resize(8, '0');
        // 8 of the 15 digits are decimals, which leaves 7 for the whole part.
        if (whole.size() > 7) {
            units = kMaxUnits;
        } else {
            units = static_cast<std::int64_t>(parsed(whole)) * kScale +
                    static_cast<std::int64_t>(parsed(decimals));
        }
        if (negative) units = -units;
    }
    const std::int64_t total = kScale + units;
    // The size is formed in unsigned arithmetic and the sign put back as text at the end.
    const std::uint64_t size =
        total < 0 ? 0 - static_cast<std::uint64_t>(total) : static_cast<std::uint64_t>(total);
    std::string digits = std::to_string(size);
    // At least one digit must stand before the 8 decimals: a rate of -0.95 leaves 5,000,000 units,
    // filled up to "005000000" and read as 0.05.
    if (digits.size() < 9) digits.insert(0, 9 - digits.size(), '0');
    digits.insert(digits.size() - 8, 1, '.');
    return parsed((total < 0 ? "-" : "") + digits);
}

// Casting NaN or a real outside the 32-bit range is undefined, so those are settled first: NaN
// gives 0, the others the nearest limit. What remains loses its fraction toward zero.
std::int32_t saturating_int32(double value) {
    if (std::isnan(value)) return 0;
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value);
}

// DiasPer#: the days of the period, both ends counted, cut to TNM:Dias.
std::int32_t period_days(const RunData& data) {
    // Day numbers lie in 0 .. 11,967,900: the count fits 32 bits.
    const std::int32_t days = dates::day_number(get(data.period, CPR_F_Fin)) -
                              dates::day_number(get(data.period, CPR_F_Ini)) + 1;
    // A period of 31 days with TNM:Dias 30 counts 30. The cap is cut to whole days, so 15.5 gives
    // 15; a NaN cap compares false and leaves the days as they are.
    const double most_days = get(data.payroll_type, TNM_Dias);
    return most_days < days ? saturating_int32(most_days) : days;
}

// Months count 30 days and the days of the month are subtracted as they stand, with no adjustment
// at a month's end: 31 January to 28 February is 30 - 3 = 27. The first day is not counted.
std::int64_t days_360(std::int64_t from_day_number, std::int64_t to_day_number) {
    const dates::CivilDate from = dates::civil_date(from_day_number);
    const dates::CivilDate to = dates::civil_date(to_day_number);
    return (to.year - from.year) * 360 + (static_cast<std::int64_t>(to.month) - from.month) * 30 +
           (static_cast<std::int64_t>(to.day) - from.day);
}

// A setting as the module reads a number: leading blanks, a sign, digits with
// an optional point and decimals, whatever follows ignored; no number is 0,
// one too large for a real an infinity of its sign.
double setting_number(std::string_view text) {
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string_view::npos) return 0;
    const bool negative = text[i] == '-';
    if (text[i] == '+' || text[i] == '-') ++i;
    const std::size_t start = i;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - from;
    };
    const std::size_t whole = digits();
    const std::string_view whole_digits = text.substr(start, whole);
    std::size_t decimals = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        decimals = digits();
    }
    // Text such as "-" or "." has no digits and ends here; "5." and ".5" go on.
    if (whole + decimals == 0) return 0;
    double value = 0;
    const auto read =
        std::from_chars(text.data() + start, text.data() + i, value, std::chars_format::fixed);
    // from_chars reports too large and too small with the same code and leaves value unset in both
    // cases. A whole part with a digit other than 0 means too large; otherwise the number is too
    // close to 0.
    if (read.ec == std::errc::result_out_of_range) {
        value = whole_digits.find_first_not_of('0') != std::string_view::npos
                    ? std::numeric_limits<double>::infinity()
                    : 0.0;
    }
    return negative ? -value : value;
}

bool is_blank(std::string_view text) {
    return text.find_first_not_of(' ') == std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
    // With blanks only, find_last_not_of returns npos, and npos + 1 wraps to 0, which gives an
    // empty view.
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Just the ASCII letters of text are raised, so expected_upper must already be in capitals.
// Trailing blanks do not count, leading ones do.
bool equals_upper(std::string_view text, std::string_view expected_upper) {
    const std::string_view t = trimmed(text);
    if (t.size() != expected_upper.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i] >= 'a' && t[i] <= 'z' ? static_cast<char>(t[i] - 32) : t[i];
        if (c != expected_upper[i]) return false;
    }
    return true;
}

bool postable(double amount) {
    // NaN fails the first comparison; the second test keeps out infinity.
    return amount > 0 && std::isfinite(amount);
}

// ---- what the call was given -----------------------------------------------------------

struct CallInputs {
    // The struct holds references, and the views that answer returns point into the strings of the
    // call's log, so the call must outlive both.
    const RunData& data;
    const LoanBuffer& loan;
    const ConceptBuffer& concept_record;
    const CallResult& call;

    // The answer of the first matching setting call, as the module's buffer
    // holds it: up to its first NUL, cut to the room.
    std::optional<std::string_view> answer(Service service, std::size_t name_at,
                                           std::string_view name) const {
        for (const ServiceCall& logged : call.services) {
            // name_at is the place of the name among the logged arguments, from 0. Calls with too
            // few arguments, or with a name or result that is not text, are passed over.
            if (logged.service != service || logged.args.size() <= name_at) continue;
            const auto* asked = std::get_if<std::string>(&logged.args[name_at]);
            const auto* text = std::get_if<std::string>(&logged.result);
            if (asked == nullptr || *asked != name || text == nullptr) continue;
            const std::string_view whole{*text};
            return whole.substr(
                0, std::min(whole.find('\0'), std::size_t{TALVO_SETTING_TEXT_ROOM} - 1));
        }
        return std::nullopt;
    }
    std::optional<std::string_view> system_setting(std::string_view name) const {
        return answer(Service::LEERVSV, 0, name);
    }
    std::optional<std::string_view> concept_setting(std::string_view name) const {
        // The name comes fourth, after the concept code and the two selectors.
        return answer(Service::VARCPTGEN, 3, name);
    }
    // The balance answered first (for the interest) or last (for the charge).
    std::optional<double> balance(bool last) const {
        std::optional<double> found;
        for (const ServiceCall& logged : call.services) {
            if (logged.service != Service::O_SLDMSP) continue;
            const auto* value = std::get_if<double>(&logged.result);
            if (value == nullptr) continue;
            found = *value;
            // With last set the loop runs on and later balances replace earlier ones; a log with
            // one balance gives the same value both ways.
            if (!last) break;
        }
        return found;
    }
    bool calendar_year() const { return trimmed(get(loan, MSP_Tipo_Ano)) == "J"; }
    double days_of_year() const {
        // In calendar mode the year in which the period ends decides, 365 or 366 days, even if the
        // period began in the year before.
        if (!calendar_year()) return 360;
        const std::int32_t end = dates::day_number(get(data.period, CPR_F_Fin));
        return dates::days_in_year(dates::civil_date(end).year);
    }
};

struct Interest {
    double amount = 0;  // VlrInt$, 0 when nothing is due
    std::string words;
    std::string not_due;         // why no interest was due (day-count method); empty: due
    std::string instalment_cap;  // the words of a lowered instalment, when periodic
    double instalment = 0;       // CuotaK$ as the interest leaves it
};

// "balance 999,700 (1,000,000.4 less the exempt 300, in whole units)"
std::string balance_words(double balance, double exempt, double base) {
    std::string words = "balance " + figure_text(base);
    const double less = balance - exempt;
    // An amount that is already whole and has no exempt part needs no explanation: "balance
    // 5,000". With 5,000.4 and no exempt part it reads "balance 5,000 (5,000.4 in whole units)".
    if (exempt == 0 && less == base) return words;
    words += " (" + figure_text(balance);
    if (exempt != 0) words += " less the exempt " + figure_text(exempt);
    if (less != base) words += exempt != 0 ? ", in whole units" : " in whole units";
    return words + ")";
}

std::string interest_words(const std::string& on, double fraction, const std::string& span,
                           const std::string& how, double product, double amount) {
    return on + " × rate " + percent_text(fraction) + " for " + span + " (" + how +
           ") = " + approximate_text(product) + ", rounded to " + figure_text(amount);
}

// Interest for one period on the whole-unit balance less the exempt part, compound or simple by
// the first letter of MSP:TipInt. It can also lower the instalment, so the caller must take the
// instalment from the result. If the log lacks one of the two settings or the balance, there is no
// result.
std::optional<Interest> periodic_interest(const CallInputs& in, double instalment) {
    const std::optional<std::string_view> rate_kind = in.concept_setting("MSP:TipInt");
    const std::optional<std::string_view> periods_text = in.concept_setting("MSP:NPer");
    const std::optional<double> balance = in.balance(false);
    if (!rate_kind || !periods_text || !balance) return std::nullopt;
    const double exempt = get(in.concept_record, CMP_Vlr_I_Exc);
    const double base = rounded(*balance - exempt, 0);
    const double rate = get(in.loan, MSP_I);
    const std::int32_t days = period_days(in.data);
    // An empty setting counts as a blank and so leads to simple interest.
    const char kind = rate_kind->empty() ? ' ' : rate_kind->front();
    double fraction = 0;
    std::string span;
    std::string how;
    if (kind == 'A' || kind == 'a') {
        double periods = setting_number(*periods_text);
        // A count that is 0, negative or no number becomes 2, which also keeps the division below
        // from a zero.
        if (!(periods > 0)) periods = 2;
        // The yearly rate is spread as a root: 12% over 12 periods is 1.12^(1/12) - 1, about
        // 0.949% a period.
        fraction = std::pow(one_plus_packed_rate(rate / 100), 1 / periods) - 1;
        span = "1 period";
        how = "compound: " + figure_text(rate) + "% over " + figure_text(periods) + " periods";
    } else {
        const double year = in.days_of_year();
        // 12% in a year of 360 days for 15 days gives 0.12 / 360 × 15 = 0.005.
        fraction = rate / 100 / year * days;
        span = std::to_string(days) + (days == 1 ? " day" : " days");
        how = "simple: " + figure_text(rate) + "% a year of " + figure_text(year) + " days";
    }
    Interest interest;
    const double product = base * fraction;
    const double whole = rounded(product, 0);
    // A product that rounds to 0 or below, or is NaN, means no interest.
    interest.amount = whole > 0 ? whole : 0;
    interest.words = interest_words(balance_words(*balance, exempt, base), fraction, span, how,
                                    product, interest.amount);
    interest.instalment = instalment;
    // The instalment may not exceed what is still owed: with a balance of 50,000 and interest of
    // 500, an instalment of 60,000 is lowered to 50,500.
    if (base + interest.amount < instalment) {
        interest.instalment = base + interest.amount;
        interest.instalment_cap = " lowered to balance " + figure_text(base) + " + interest " +
                                  figure_text(interest.amount) + " = " +
                                  figure_text(interest.instalment);
    }
    return interest;
}

// Interest for the days since the last interest date, provided that per_i days have passed by the
// end of the period. Unlike periodic_interest it hands the instalment back unchanged. When
// interest is not due, not_due holds the reason and amount stays 0.
std::optional<Interest> day_count_interest(const CallInputs& in, double instalment) {
    const std::optional<double> balance = in.balance(false);
    if (!balance) return std::nullopt;
    const RunData& data = in.data;
    const std::int32_t days = period_days(data);
    const std::int32_t start = dates::day_number(get(data.period, CPR_F_Ini));
    const std::int32_t end = dates::day_number(get(data.period, CPR_F_Fin));
    const std::int32_t last_interest = dates::day_number(in.call.f_ult_int);
    const dates::CivilDate end_date = dates::civil_date(end);
    // A period ending on 28 February gets 2 days more and one ending on the 29th gets 1, as if the
    // month had 30.
    const std::int32_t allowance = end_date.month == 2 && end_date.day >= 28
                                       ? static_cast<std::int32_t>(30 - end_date.day)
                                       : 0;
    Interest interest;
    interest.instalment = instalment;
    // Interest charged up to 31 January with per_i 30 falls due on 2 March in a common year. A
    // period ending on 28 February reaches that day through its allowance of 2, so the interest is
    // due. The sum is taken in 64 bits, as a large per_i could overflow 32.
    if (std::int64_t{last_interest} + in.call.per_i > std::int64_t{end} + allowance) {
        interest.not_due = "not yet due, charged up to " + date_of(last_interest) + ", and " +
                           std::to_string(in.call.per_i) +
                           " days later is after the period's end " + date_of(end) +
                           (allowance > 0 ? " plus " + std::to_string(allowance) + " days" : "");
        return interest;
    }

    // When TNM:Dias cuts the days, the span ends earlier as well: 1 to 31 January cut to 30 days
    // ends on the 30th.
    const std::int64_t span_end = std::min<std::int64_t>(end, std::int64_t{start} + days - 1);
    double interest_days = static_cast<double>(span_end - last_interest);
    const double year = in.days_of_year();
    // Outside calendar mode the actual days give way to months of 30 days: from 31 January to 28
    // February in a common year it is 27 instead of 28.
    if (!in.calendar_year()) interest_days = static_cast<double>(days_360(last_interest, span_end));
    const double rate = get(in.loan, MSP_I);
    const double fraction = rate / 100 / year * interest_days;

    const double exempt = get(in.concept_record, CMP_Vlr_I_Exc);
    const double base = rounded(*balance - exempt, 0);
    std::string on = balance_words(*balance, exempt, base);
    double charged_on = base;
    if (trimmed(get(in.loan, MSP_Pag_Interes)) == "V") {
        // In mode "V" the instalment is taken off before the interest is worked out. If it is
        // larger than the base, charged_on is negative, and with a positive rate and day count the
        // amount ends as 0.
        charged_on = base - instalment;
        on = "(" + on + " less the instalment " + figure_text(instalment) + " = " +
             figure_text(charged_on) + ")";
    }
    const std::string span = figure_text(interest_days) + " days" +
                             (in.calendar_year() ? "" : " counted 30 to a month") + ", " +
                             date_of(last_interest) + " to " + date_of(span_end);
    const std::string how =
        "by days: " + figure_text(rate) + "% a year of " + figure_text(year) + " days";
    const double product = charged_on * fraction;
    const double whole = rounded(product, 0);
    interest.amount = whole > 0 ? whole : 0;
    interest.words = interest_words(on, fraction, span, how, product, interest.amount);
    return interest;
}

std::optional<Interest> interest(const CallInputs& in, double instalment) {
    const std::optional<std::string_view> method = in.system_setting("MSP:TpCalcInt");
    if (!method) return std::nullopt;
    // Four characters of the setting count, without regard to case or trailing blanks: "N" and "n
    // " choose the periodic method. Anything else, an empty answer included, chooses the day
    // count.
    if (equals_upper(method->substr(0, 4), "N")) return periodic_interest(in, instalment);
    return day_count_interest(in, instalment);
}

struct Charge {
    double amount = 0;
    std::string words;  // how it was worked out, or why it was not
    bool worked_out = false;
};

// The charge and its words; std::nullopt when the call's log lacks the
// balance.
std::optional<Charge> charge(const CallInputs& in) {
    const RunData& data = in.data;
    const double base = get(in.loan, MSP_Vlr_Base);
    const double minimum = get(in.concept_record, CMP_Vlr_Minimo);
    // Tested before the balance is looked up, so this reason can be given even if the log holds no
    // balance. The negated comparison also catches NaN.
    if (!(minimum < base)) {
        return Charge{0, "its base " + figure_text(base) + " is not above the minimum " +
                             figure_text(minimum)};
    }
    const std::optional<double> balance = in.balance(true);
    if (!balance) return std::nullopt;
    const double divisor = get(data.payroll_type, TNM_Fct_Den);
    if (!(*balance > 0))
        return Charge{0, "the balance " + figure_text(*balance) + " is not above 0"};
    if (divisor == 0) return Charge{0, "the payroll type's factor divides by 0"};
    const double percent = get(in.loan, MSP_Prc_Cargo);
    const std::int32_t days = period_days(data);
    const double factor = get(data.payroll_type, TNM_Fct_Num);
    // 2% of 1,000,000 for 15 days with factor 1 and divisor 30 is 20,000 × 15 / 30,000 = 10. The
    // amount is not rounded and is later compared bit by bit, so the order of these operations
    // matters: another grouping can change the last bit.
    const double numerator = percent / 100 * base * days * factor;
    const double amount = numerator / (divisor * 1000);
    return Charge{amount,
                  figure_text(percent) + "% of base " + figure_text(base) + " × " +
                      std::to_string(days) + " days × " + figure_text(factor) + " / (" +
                      figure_text(divisor) + " × 1,000) = " + figure_text(amount),
                  true};
}

struct Worked {
    std::string code;  // as the entry holds it
    double amount = 0;
    std::string sentence;
};

// What the module posts, in its order, each with its words, and what it
// worked out or looked at but did not post, and why.
struct WorkedCall {
    std::vector<Worked> posted;
    std::vector<std::string> not_posted;
};

std::string code_text(std::string_view code) {
    // Cut to the room of the entry's field less its NUL, as a longer code would not equal the
    // posted one.
    return std::string{code.substr(0, TAB_N_Concepto.room - 1)};
}

// A posting the module makes when its amount is one it posts.
void add_posting(WorkedCall& worked, std::string_view kind, std::string_view code, double amount,
                 const std::string& words) {
    const std::string posted = code_text(code);
    const std::string sentence = std::string{kind} + " " + posted + " = " + words;
    if (postable(amount)) {
        worked.posted.push_back({posted, amount, sentence});
    } else {
        // An amount that cannot be posted keeps its working, but must stay out of posted, where it
        // would shift the positions that worked_alike compares.
        worked.not_posted.push_back("not posted: " + sentence + ", as only an amount above 0 is");
    }
}

// std::nullopt when the call's log lacks an answer the postings need.
std::optional<WorkedCall> worked_postings(const CallInputs& in) {
    // The order interest, instalment, charge is the one in which postings are compared, so it must
    // not change. Interest also has to come before the instalment because it may lower it.
    WorkedCall worked;
    const double loan_instalment = get(in.loan, MSP_Cuota);
    double instalment = loan_instalment;
    std::string instalment_words = "the loan's instalment " + figure_text(loan_instalment);
    const std::string_view interest_code = get(in.concept_record, CMP_CPTO_I);
    const std::string_view pays = trimmed(get(in.loan, MSP_Pag_Interes));
    if (!is_blank(interest_code) && (pays == "A" || pays == "V")) {
        const std::optional<Interest> owed = interest(in, instalment);
        // One missing answer gives up the whole call, including the postings that could be worked
        // out without it.
        if (!owed) return std::nullopt;
        if (owed->not_due.empty()) {
            add_posting(worked, "interest", interest_code, owed->amount, owed->words);
        } else {
            worked.not_posted.push_back("no interest " + code_text(interest_code) + ": " +
                                        owed->not_due);
        }
        // When interest is not due this is the loan's own instalment again, and the words added
        // are empty.
        instalment = owed->instalment;
        instalment_words += owed->instalment_cap;
    } else if (!is_blank(interest_code)) {
        worked.not_posted.push_back("no interest " + code_text(interest_code) +
                                    ": the loan's interest mode MSP:Pag_Interes is \"" +
                                    std::string{pays} + "\", not \"A\" or \"V\"");
    }
    const std::string_view own_code = get(in.concept_record, CMP_CONCEPTO);
    if (!is_blank(own_code))
        add_posting(worked, "instalment", own_code, instalment, instalment_words);
    const std::string_view charge_code = get(in.concept_record, CMP_CPTO_C);
    // A charge percentage of 0 or less leaves no trace, neither a posting nor a reason.
    if (!is_blank(charge_code) && get(in.loan, MSP_Prc_Cargo) > 0) {
        const std::optional<Charge> charged = charge(in);
        if (!charged) return std::nullopt;
        if (charged->worked_out) {
            add_posting(worked, "charge", charge_code, charged->amount, charged->words);
        } else {
            worked.not_posted.push_back("no charge " + code_text(charge_code) + ": " +
                                        charged->words);
        }
    }
    return worked;
}

bool same_bits(double a, double b) {
    // Stricter than ==: 0 and -0 differ, and an amount one bit off does not count as the same.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

std::string figure_text(double value) {
    return grouped(posted_amount_text(value));
}

// Whether the i-th posting of `call` is the one worked out.
bool worked_alike(const std::vector<Worked>& worked, const CallResult& call, std::size_t i) {
    // The size test comes first and also guards the index into worked. If the counts differ,
    // positions no longer correspond, so no posting of the call counts as alike.
    return worked.size() == call.postings.size() &&
           worked[i].code == get(call.postings[i], TAB_N_Concepto) &&
           same_bits(worked[i].amount, get(call.postings[i], TAB_N_Valor));
}

CallWords call_words(const RunData& data, const LoanBuffer& loan,
                     const ConceptBuffer& concept_record, const CallResult& call) {
    const std::optional<WorkedCall> worked =
        worked_postings(CallInputs{data, loan, concept_record, call});
    CallWords words;
    words.postings.reserve(call.postings.size());
    // A call that posted nothing can still be all alike, if nothing to post was worked out either;
    // its reasons are then handed over.
    bool all_alike = worked && worked->posted.size() == call.postings.size();
    for (std::size_t i = 0; i < call.postings.size(); ++i) {
        if (worked && worked_alike(worked->posted, call, i)) {
            words.postings.push_back(worked->posted[i].sentence);
        } else {
            all_alike = false;
            words.postings.push_back(std::string{get(call.postings[i], TAB_N_Concepto)} +
                                     " posted " + figure_text(get(call.postings[i], TAB_N_Valor)));
        }
    }
    // The reasons for what was not posted rest on the same working as the sentences, so a single
    // posting that disagrees withholds them all.
    if (all_alike) words.not_posted = worked->not_posted;
    return words;
}

}  // namespace talvo::standin
