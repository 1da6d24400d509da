// The inputs of a run that the module never asked for: a misspelt setting, a
// balance under a mistyped loan number or a concept no loan uses change what
// is settled without a word, so the host names each of them after the run,
// with the closest name that was asked for.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "standin/run_data.h"
#include "standin/settle/service_answers.h"

namespace talvo::standin {

// One line each, in this order: system settings, concept settings, balances
// (each in the order of `data` or `balances`), then concepts no loan uses:
//
//   setting "MSP:TpCalcIn" was never asked for (did you mean "MSP:TpCalcInt"?)
//   setting "MSP:DEBUG" of concept "PRES" was never asked for (did you mean "Msp:DEBUG"?)
//   balance of loan "P-0O01" under concept "PRES" was never asked for (did you mean loan "P-0001"?)
//   concept "VIV" is used by no loan
//
// None when nothing was asked at all (a run without loans settles nothing).
// At most `most_per_kind` lines of each kind; one more line says how many
// were left out. `balances` holds every balance of the run, also those that
// match no loan.
// Hands every balance of a run to `visit`, in order; called once, or twice
// when a balance was never asked for (the second time for the loan numbers
// to suggest), so that a database's balances need not be held in memory.
using BalanceVisitor = std::function<void(std::string_view loan, std::string_view concept_code)>;
using EachBalance = std::function<void(const BalanceVisitor& visit)>;

//
// `balance_count`, when known, is how many balances `balances` holds: when
// the module asked for as many of them, it asked for every one, and
// `balances` is not visited at all.
std::vector<std::string> unused_input_warnings(const RunData& data, const EachBalance& balances,
                                               const AskedInputs& asked,
                                               std::optional<std::size_t> balance_count = {},
                                               std::size_t most_per_kind = 20);

// The same for balances held in memory.
std::vector<std::string> unused_input_warnings(const RunData& data,
                                               std::span<const Balance> balances,
                                               const AskedInputs& asked,
                                               std::size_t most_per_kind = 20);

}  // namespace talvo::standin
