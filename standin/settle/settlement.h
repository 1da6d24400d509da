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

// A posting writes the one shared entry buffer $GLO:TAB_N and then appends it
// with RT$APPEND, and the module takes no lock for the two: the host must not
// let two calls post at the same time. So the calls are made one at a time:
// on more than one thread, each thread takes its turn for one loan (taking it,
// calling the module with the thread's own records and trace file, handing on
// the result), and the queue holds the entries in loan order whatever the
// number of threads. Such a run is no faster than one thread; it shows that
// the module is safe on many.

// More threads than this only wait for their turn.
inline constexpr unsigned kMaxThreads = 256;

// Whether each call's service calls are kept in CallResult::services.
enum class ServiceLog : std::uint8_t { Kept, Dropped };

// Receives each call's result in loan order, one call at a time, as soon as
// that call and every call before it are done. Each result is handed on before
// the next loan is taken, so a run of any size holds one at a time. A sink that
// throws fails the run with its exception; no later result reaches it.
using CallSink = std::function<void(CallResult&& call)>;

// Positions the calling thread's four data buffers on `loan`, whose
// concept_index must be one of `data.concepts`.
void position_buffers(const RunData& data, const Loan& loan) noexcept;

// Sets GLO:ANO and GLO:MES from `data` and settles every loan of `loans` on
// `threads` threads (at least one, at most kMaxThreads; the calling thread is
// one of them), handing each result to `sink`. Returns how many threads made
// a call.
// The entry buffer is left as it is, so its bytes 5 to 12 reach every entry
// as the host last left them. One settlement runs at a time in a process: the
// queue, its entry buffer and the globals exist once. Throws SettlementError
// when the run could not be settled or its results not be kept whole.
unsigned settle_each(const RunData& data, LoanSource& loans, talvo_procedure procedure,
                     const CallSink& sink, ServiceLog service_log = ServiceLog::Kept,
                     unsigned threads = 1);

// The same, keeping every result: the calls, and the queue as their postings
// in order (the module appends nothing to it outside its calls).
RunResult settle(const RunData& data, LoanSource& loans, talvo_procedure procedure,
                 ServiceLog service_log = ServiceLog::Kept, unsigned threads = 1);

}  // namespace talvo::standin
