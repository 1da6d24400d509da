// The routines of the procedure. Each takes no arguments but the call's work
// area, returns nothing, takes this thread's instances of what it needs when
// it starts (the trace record and file only when it writes a line: tracing is
// mostly off), and talks to the others only through the work area.
#pragma once

#include "calc/work_area.h"

namespace talvo::calc {

// Reads the interest settings into the work area, traces them, and runs the
// periodic or the day-count method. Leaves VlrInt (and maybe CuotaK) set.
void interest_settings(WorkArea& wa) noexcept;

// Interest as a fraction of the balance per period; may lower CuotaK.
void periodic_interest(WorkArea& wa) noexcept;

// Interest by days since MSP:F_Ult_Int, once due; fills in empty
// MSP:F_Ult_Int and zero MSP:Per_I in the loan buffer.
void day_count_interest(WorkArea& wa) noexcept;

// The loan charge of the period into VlrCargo.
void loan_charge(WorkArea& wa) noexcept;

}  // namespace talvo::calc
