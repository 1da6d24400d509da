// The work area of one call: every value the procedure and its routines
// share. It lives on the stack of the call, is created before the first step
// and is gone when the call returns; nothing of it outlasts the call.
//
// Names map one way from the host's: `LOC:NPER` -> `LOC_NPER`, `CuotaK$` ->
// `CuotaK`, `DiasPer#` -> `DiasPer`, `MSP:Cuota` -> the field handle
// `records::MSP_Cuota`. A `$` value is an 8-byte real, a `#` value a 32-bit
// integer.
#pragma once

#include <cstdint>

#include "calc/decimal.h"
#include "core/records.h"
#include "host/services.h"

namespace talvo::calc {

struct WorkArea {
    PackedDecimal WINT;             // rate MSP:I as a fraction, compound rate
    char LOC_TpCalcInt[5] = {};     // interest method code, NUL-terminated
    char LOC_TIPINT = ' ';          // rate kind
    double LOC_NPER = 0;            // periods of the compound rate
    std::uint8_t LOC_DebugCpt = 0;  // detail trace switch, on when not 0
    std::uint8_t LOC_Debug = 0;     // general trace switch, on when not 0
    double CuotaK = 0;              // principal instalment to post
    double VlrInt = 0;              // interest to post
    double Saldo = 0;               // balance as the host returns it
    double SldTtl = 0;              // balance the interest or charge is worked on
    double VlrCargo = 0;            // loan charge to post
    std::int32_t DiasPer = 0;       // days of the period, at most TNM:Dias
    double DiaInt = 0;              // days of interest
    double DiaAno = 0;              // days of the year
    double PrcInt = 0;              // fraction of the balance owed as interest
    std::int32_t DiasExc = 0;       // days added to a February period's end
    double FFinInt = 0;             // day number of the last day of interest

    host::SettingReader settings;  // where every setting of the call is read into
};

// DiasPer# = days from CPR:F_Ini to CPR:F_Fin, both counted, cut to TNM:Dias
// (toward zero) when TNM:Dias is smaller. A TNM:Dias beyond 32 bits saturates.
void set_period_days(WorkArea& wa, records::PeriodRecord period,
                     records::PayrollTypeRecord payroll_type) noexcept;

}  // namespace talvo::calc
