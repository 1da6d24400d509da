// The settlement of a run: for each loan, in the order of its source, the
// calling thread's buffers are positioned on the loan, its concept, the
// period and the payroll type, the procedure is called once, and what the
// call did is collected: its postings, its trace lines, the two loan fields
// it may fill in, and its service calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "standin/run_data.h"
#include "talvo/talvo.h"

namespace talvo::standin {

struct RunResult {
    std::vector<CallResult> calls;   // one per loan, in loan order
    std::vector<EntryBuffer> queue;  // every entry appended to GLO:TAB_N, in order
};

struct SettlementError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// More threads than this only wait at the gate.
inline constexpr unsigned kMaxThreads = 256;

// With more than one thread, each takes a turn of loans at a time and calls
// the module for all of them in one turn at the gate: handing the gate from
// thread to thread costs many calls, so turns are long, yet short enough that
// no more than about kLoansInFlight loans are held at once.
inline constexpr std::size_t kLoansInFlight = 8192;
inline constexpr std::size_t kFewestLoansPerTurn = 64;
inline constexpr std::size_t kMostLoansPerTurn = 1024;

constexpr std::size_t loans_per_turn(unsigned threads) noexcept {
    if (threads <= 1) return 1;
    const std::size_t even_share = kLoansInFlight / threads;
    return even_share < kFewestLoansPerTurn ? kFewestLoansPerTurn
           : even_share > kMostLoansPerTurn ? kMostLoansPerTurn
                                            : even_share;
}

// The most loans whose results are in flight at once on `threads` threads.
constexpr std::size_t loans_in_flight(unsigned threads) noexcept {
    return threads > 1 ? threads * loans_per_turn(threads) : 1;
}

// Whether each call's service calls are kept in CallResult::services.
enum class ServiceLog : std::uint8_t { Kept, Dropped };

// Receives each call's result in loan order, one call at a time, as soon as
// that call and every call before it are done. At most loans_in_flight()
// results are in flight, so a run of any size holds no more than that. A sink that
// throws fails the run with its exception; no later result reaches it.
using CallSink = std::function<void(CallResult&& call)>;

// Positions the calling thread's four data buffers on `loan`, whose
// concept_index must be one of `data.concepts`.
void position_buffers(const RunData& data, const Loan& loan) noexcept;

// Sets GLO:ANO and GLO:MES from `data` and settles every loan of `loans` on
// up to `threads` threads (at least one; the calling thread is one of them),
// handing each result to `sink`.
// The entry buffer is left as it is, so its bytes 5 to 12 reach every entry
// as the host last left them. One settlement runs at a time in a process: the
// queue, its entry buffer and the globals exist once. Throws SettlementError
// when the run could not be settled or its results not be kept whole.
void settle_each(const RunData& data, LoanSource& loans, talvo_procedure procedure,
                 unsigned threads, const CallSink& sink, ServiceLog service_log = ServiceLog::Kept);

// The same, keeping every result: the calls, and the queue as their postings
// in order (the module appends nothing to it outside its calls).
RunResult settle(const RunData& data, LoanSource& loans, talvo_procedure procedure,
                 unsigned threads, ServiceLog service_log = ServiceLog::Kept);

}  // namespace talvo::standin
