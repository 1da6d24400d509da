// A call gives the same bits whatever the caller's floating-point
// environment, never traps, and hands that environment back as it was. Each
// mode settles the sample runs in a child process, so that a trap fails one
// case instead of ending the test program.
#include <fenv.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "standin/output/result_json.h"
#include "standin/output/trace_output.h"
#include "standin/run_file/run_file_reader.h"
#include "standin/settle/settlement.h"
#include "talvo/talvo.h"

namespace talvo::testing {
namespace {

struct FloatMode {
    const char* name;
    int rounding;
    int traps;   // unmasked, as feenableexcept takes them
    int raised;  // flags raised before the call, which it must leave raised
};

constexpr int kEveryTrap = FE_ALL_EXCEPT;

const FloatMode kModes[] = {
    {"Upward", FE_UPWARD, 0, 0},
    {"Downward", FE_DOWNWARD, 0, 0},
    {"TowardZero", FE_TOWARDZERO, 0, 0},
    {"EveryTrapUnmasked", FE_TONEAREST, kEveryTrap, 0},
    {"UpwardWithEveryTrapUnmasked", FE_UPWARD, kEveryTrap, 0},
    {"FlagsAlreadyRaised", FE_DOWNWARD, 0, FE_INEXACT | FE_OVERFLOW},
};

// Read by the procedure that wraps the module's: a function pointer takes no
// context. Each case runs in a process of its own.
const FloatMode* g_mode = nullptr;
std::string g_broken;

std::string environment_text(int rounding, int traps, int flags) {
    char text[80];
    std::snprintf(text, sizeof text, "rounding %#x, traps %#x, flags %#x",
                  static_cast<unsigned>(rounding), static_cast<unsigned>(traps),
                  static_cast<unsigned>(flags));
    return text;
}

// Calls TALVO in the case's environment and checks that the call left it so.
void call_in_mode() {
    fenv_t harness;
    fegetenv(&harness);
    fesetround(g_mode->rounding);
    feclearexcept(FE_ALL_EXCEPT);
    feraiseexcept(g_mode->raised);
    feenableexcept(g_mode->traps);
    TALVO();
    const int rounding = fegetround();
    const int traps = fegetexcept();
    const int flags = fetestexcept(FE_ALL_EXCEPT);
    fesetenv(&harness);
    if (g_broken.empty() &&
        (rounding != g_mode->rounding || traps != g_mode->traps || flags != g_mode->raised)) {
        g_broken = "left " + environment_text(rounding, traps, flags) + " where the caller had " +
                   environment_text(g_mode->rounding, g_mode->traps, g_mode->raised);
    }
}

struct Sample {
    std::string path;
    bool nan_balance;  // every balance of the run made a NaN
};

std::vector<Sample> samples() {
    std::vector<Sample> out;
    for (const char* file :
         {"examples/payroll.json", "examples/payroll-days.json", "examples/payroll-trace.json",
          "tests/data/worked/periodic.json", "tests/data/worked/day_count.json",
          "tests/data/worked/loan_charge.json", "tests/data/e2e/traced-run.json"}) {
        out.push_back({std::string{TALVO_SOURCE_DIR} + "/" + file, false});
    }
    out.push_back({std::string{TALVO_SOURCE_DIR} + "/examples/payroll-trace.json", true});
    return out;
}

// The --json document and the trace file of the run, settled with `procedure`.
std::string settled(const Sample& sample, talvo_procedure procedure) {
    standin::RunFile file = standin::read_run_file(sample.path);
    if (sample.nan_balance) {
        for (standin::Loan& loan : file.loans) {
            for (standin::Balance& b : loan.balances)
                b.balance = std::numeric_limits<double>::quiet_NaN();
        }
    }
    standin::RunFileLoanSource loans{std::move(file.loans)};
    const standin::RunResult result = standin::settle(file.data, loans, procedure);
    std::ostringstream out;
    standin::write_result_json(result, out);
    return out.str() + standin::trace_file_text(result);
}

// In the child: exit status 0 when every sample settles as `expected` says.
[[noreturn]] void settle_in_mode(const FloatMode& mode, const std::vector<Sample>& runs,
                                 const std::vector<std::string>& expected) {
    g_mode = &mode;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (settled(runs[i], &call_in_mode) != expected[i]) {
            std::fprintf(stderr, "%s: different results\n", runs[i].path.c_str());
            std::_Exit(1);
        }
        if (!g_broken.empty()) {
            std::fprintf(stderr, "%s: %s\n", runs[i].path.c_str(), g_broken.c_str());
            std::_Exit(1);
        }
    }
    std::_Exit(0);
}

class FloatEnvironment : public ::testing::TestWithParam<FloatMode> {};

TEST_P(FloatEnvironment, SameBitsNoTrapAndTheCallersEnvironmentBack) {
    const std::vector<Sample> runs = samples();
    std::vector<std::string> expected;
    for (const Sample& s : runs) expected.push_back(settled(s, &TALVO));
    EXPECT_EXIT(settle_in_mode(GetParam(), runs, expected), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, FloatEnvironment, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<FloatMode>& row) {
                             return std::string{row.param.name};
                         });

}  // namespace
}  // namespace talvo::testing
