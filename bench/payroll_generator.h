// Payroll run files of any size for the benchmarks: every loan takes one of
// the paths through the procedure, and the paths repeat in the order given.
#pragma once

#include <cstddef>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

namespace talvo::bench {

enum class Path {
    NoInterest,        // the loan's concept has no interest concept
    PeriodicSimple,    // method N, simple rate over a calendar year
    PeriodicCompound,  // method N, compound rate over 12 periods
    DayCountDue,       // method D, interest due in the period
    DayCountNotDue,    // method D, interest not yet due
    WithCharge,        // method N simple rate, and a loan charge
};

inline constexpr Path kAllPaths[] = {Path::NoInterest,       Path::PeriodicSimple,
                                     Path::PeriodicCompound, Path::DayCountDue,
                                     Path::DayCountNotDue,   Path::WithCharge};

// A periodic payroll, as most companies run it.
inline constexpr Path kMixedPeriodic[] = {Path::NoInterest, Path::PeriodicSimple,
                                          Path::PeriodicCompound, Path::WithCharge};

std::string_view path_name(Path path) noexcept;

struct PayrollShape {
    std::size_t loans = 1;
    std::vector<Path> paths{std::begin(kMixedPeriodic), std::end(kMixedPeriodic)};
    bool trace = false;  // every trace switch on
};

// Writes a run file. The method setting is the day-count one when any path
// needs it, so periodic and day-count paths do not mix in one payroll.
void write_payroll(std::ostream& out, const PayrollShape& shape);

}  // namespace talvo::bench
