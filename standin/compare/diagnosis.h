// Diagnosis of variances: what the reference may have done otherwise. The
// loan of a variance is settled again through the module (the entry that
// explains a loan, standin/settle/explain.h) once for each alternative of
// the catalogue, each changing ONE input of the loan, and the alternatives
// whose postings reproduce the reference's amount are reported:
//
//   P-0001 INT  ours 19672, reference 20000
//     -> the reference matches if MSP:Tipo_Ano were 360 (it is J)
//
// An alternative reproduces the reference when the amount it posts under
// the variance's concept lies within the tolerance of the reference's (for
// a loan that we post nothing for, under each of the reference's concepts).
// Only variances with a reference amount are diagnosed (rounding, differ,
// only_reference), and only when the loan's inputs are at hand (ours is a
// run file or a saved run) and the loan settled again posts what the run
// posted. The rounding alternatives settle nothing: they round the unrounded
// figures of the first settlement (the interest of the periodic method as
// its trace lines give it, and any posting with a fraction).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "standin/compare/amounts.h"
#include "standin/compare/comparison.h"
#include "standin/compare/sources.h"
#include "talvo/talvo.h"

namespace talvo::standin::compare {

// What an alternative changes.
enum class Change : std::uint8_t {
    MethodCode,  // LEERVSV MSP:TpCalcInt: N (periodic) and D (day-count) swapped
    YearBasis,   // MSP:Tipo_Ano: J (calendar year) and 360 swapped
    RateKind,    // VARCPTGEN MSP:TipInt of the interest concept: A (compound) and simple swapped
    Periods,     // VARCPTGEN MSP:NPer of the interest concept: `number`
    InterestPeriod,        // MSP:Per_I: `number` days
    LastInterestEarlier,   // MSP:F_Ult_Int one interest period (MSP:Per_I days) earlier
    LastInterestLater,     // ... later
    InstalmentAddedBack,   // the balance O_SLDMSP gives, plus MSP:Cuota
    ChargeMinimumLeftOut,  // CMP:Vlr_Minimo: no minimum
    Rounded,               // the unrounded figures rounded to `number` decimals in `mode`
};

struct Alternative {
    std::string_view name;     // "year_basis", "periods_12", "cents_half_even"
    std::string_view input;    // what it changes: "MSP:Tipo_Ano", "rounding"
    std::string_view meaning;  // for the auditor, in words
    Change change;
    std::int32_t number = 0;  // periods, days or decimals
    RoundingMode mode = RoundingMode::HalfUp;
};

// The catalogue, in the order it is tried and reported. Each finding is
// worded "INPUT were VALUE (it is CURRENT)"; a rounding "FIGURE were rounded
// MODE to cents: VALUE".
inline constexpr std::array kAlternatives{
    Alternative{"method_code", "MSP:TpCalcInt",
                "the other method code: N (periodic) for any other, D (day-count) for N",
                Change::MethodCode},
    Alternative{"year_basis", "MSP:Tipo_Ano",
                "the other year basis: J (the calendar year's days) for any other, 360 for J",
                Change::YearBasis},
    Alternative{"rate_kind", "MSP:TipInt",
                "the other rate kind of the interest concept: A (compound) for any other, "
                "blank (simple) for A",
                Change::RateKind},
    Alternative{"periods_1", "MSP:NPer", "1 period of the compound rate", Change::Periods, 1},
    Alternative{"periods_2", "MSP:NPer", "2 periods", Change::Periods, 2},
    Alternative{"periods_4", "MSP:NPer", "4 periods", Change::Periods, 4},
    Alternative{"periods_12", "MSP:NPer", "12 periods", Change::Periods, 12},
    Alternative{"periods_24", "MSP:NPer", "24 periods", Change::Periods, 24},
    Alternative{"periods_26", "MSP:NPer", "26 periods", Change::Periods, 26},
    Alternative{"periods_52", "MSP:NPer", "52 periods", Change::Periods, 52},
    Alternative{"periods_360", "MSP:NPer", "360 periods", Change::Periods, 360},
    Alternative{"periods_365", "MSP:NPer", "365 periods", Change::Periods, 365},
    Alternative{"interest_period_7", "MSP:Per_I", "an interest period of 7 days",
                Change::InterestPeriod, 7},
    Alternative{"interest_period_14", "MSP:Per_I", "14 days", Change::InterestPeriod, 14},
    Alternative{"interest_period_15", "MSP:Per_I", "15 days", Change::InterestPeriod, 15},
    Alternative{"interest_period_30", "MSP:Per_I", "30 days", Change::InterestPeriod, 30},
    Alternative{"interest_period_31", "MSP:Per_I", "31 days", Change::InterestPeriod, 31},
    Alternative{"last_interest_earlier", "MSP:F_Ult_Int",
                "the last interest date one interest period (MSP:Per_I days) earlier",
                Change::LastInterestEarlier},
    Alternative{"last_interest_later", "MSP:F_Ult_Int",
                "the last interest date one interest period later", Change::LastInterestLater},
    Alternative{"instalment_added_back", "balance",
                "the balance with this period's instalment (MSP:Cuota) added back",
                Change::InstalmentAddedBack},
    Alternative{"charge_minimum_left_out", "CMP:Vlr_Minimo",
                "the loan charge without its minimum: charged whatever the base",
                Change::ChargeMinimumLeftOut},
    Alternative{"cents_half_up", "rounding", "rounded to cents, a half up", Change::Rounded, 2,
                RoundingMode::HalfUp},
    Alternative{"cents_half_even", "rounding", "rounded to cents, a half to even", Change::Rounded,
                2, RoundingMode::HalfEven},
    Alternative{"cents_down", "rounding", "rounded down to cents", Change::Rounded, 2,
                RoundingMode::Down},
    Alternative{"cents_up", "rounding", "rounded up to cents", Change::Rounded, 2,
                RoundingMode::Up},
    Alternative{"units_half_up", "rounding", "rounded to units, a half up", Change::Rounded, 0,
                RoundingMode::HalfUp},
    Alternative{"units_half_even", "rounding", "rounded to units, a half to even", Change::Rounded,
                0, RoundingMode::HalfEven},
    Alternative{"units_down", "rounding", "rounded down to units", Change::Rounded, 0,
                RoundingMode::Down},
    Alternative{"units_up", "rounding", "rounded up to units", Change::Rounded, 0,
                RoundingMode::Up},
};

// At most this many settlements of a loan are made to diagnose its variances.
inline constexpr std::size_t kMostSettlements = 64;
// The variances diagnosed by default: the open ones first, largest first.
inline constexpr std::size_t kMostDiagnosed = 2'000;

// Whether the variance has a reference amount, so that it may be diagnosed.
bool diagnosable(const Variance& v);

// A line a finding: "the reference matches if MSP:Tipo_Ano were 360 (it is
// J)"; or the one line "no alternative reproduces the reference's amount
// (20 tried)".
std::vector<std::string> diagnosis_lines(const Diagnosis& diagnosis);
// The lines joined by "; ".
std::string diagnosis_text(const Diagnosis& diagnosis);

// Diagnoses at most `most` variances (the open ones first, largest first),
// those with a reference amount whose loan `inputs` holds, with at most
// `most_settlements` settlements a loan. Returns how many were diagnosed.
std::size_t diagnose_variances(Comparison& comparison, LoanInputs& inputs,
                               talvo_procedure procedure, const Decimal& tolerance,
                               std::size_t most = kMostDiagnosed,
                               std::size_t most_settlements = kMostSettlements);

}  // namespace talvo::standin::compare
