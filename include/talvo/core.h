// The core the module and the stand-in host share (library talvo_core),
// compiled once with the module's floating-point flags:
//
// - host/records.h: every record layout, once, as data, and the typed field
//   handles and record views derived from it;
// - host/dates.h: stored dates, day numbers and date text;
// - talvo/real_text.h: the real text of trace lines and amounts.
//
// The stand-in host reaches the module's code through this header only.
#pragma once

#include "host/dates.h"
#include "host/records.h"
#include "talvo/real_text.h"
