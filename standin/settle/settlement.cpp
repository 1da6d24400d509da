#include "standin/settle/settlement.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "host/records.h"
#include "standin/libs/hostrt_control.h"
#include "standin/settle/service_answers.h"
#include "standin/settle/ticket_gate.h"
#include "standin/trailing_blanks.h"
#include "talvo/host_abi.h"

namespace talvo::standin {
namespace {

unsigned char* instance(const talvo_host_item& item) noexcept {
    return static_cast<unsigned char*>(hostrt_instance(&item));
}

void set_global(char (&global)[TALVO_GLO_TEXT_ROOM], std::string_view text) noexcept {
    const std::size_t length = std::min(text.size(), sizeof global - 1);
    std::memset(global, 0, sizeof global);
    std::memcpy(global, text.data(), length);
}

void check_concept(const RunData& data, const Loan& loan) {
    if (loan.concept_index >= data.concepts.size()) {
        throw SettlementError{"loan " + std::to_string(loan.index) + " names no concept"};
    }
}

// Receives the records this thread's trace file gets and keeps each as its
// RRU:Linea text without trailing blanks.
class TraceCollector {
public:
    void begin(std::vector<std::string>& lines) noexcept { lines_ = &lines; }
    void end() noexcept { lines_ = nullptr; }
    bool complete() const noexcept { return complete_; }

    static void sink(void* context, const unsigned char* record, std::uint32_t size) noexcept {
        auto& self = *static_cast<TraceCollector*>(context);
        if (self.lines_ == nullptr || size < TALVO_RRU_RECORD_SIZE) return;
        const std::string_view line = without_trailing_blanks(records::get(
            records::ConstHostView<records::RecordId::Trace>{record}, records::RRU_Linea));
        try {
            self.lines_->emplace_back(line);
        } catch (...) {
            self.complete_ = false;
        }
    }

private:
    std::vector<std::string>* lines_ = nullptr;
    bool complete_ = true;
};

// Binds the calling thread's services and trace file for as long as it lives.
class ThreadBinding {
public:
    ThreadBinding(ServiceAnswers& answers, TraceCollector& trace) noexcept {
        hostrt_set_services(ServiceAnswers::table(), &answers);
        hostrt_open_trace(&TraceCollector::sink, &trace);
    }
    ~ThreadBinding() {
        hostrt_set_services(nullptr, nullptr);
        hostrt_open_trace(nullptr, nullptr);
    }
    ThreadBinding(const ThreadBinding&) = delete;
    ThreadBinding& operator=(const ThreadBinding&) = delete;
};

class Settlement {
public:
    Settlement(const RunData& data, LoanSource& loans, talvo_procedure procedure,
               ServiceLog service_log, unsigned threads, const CallSink& sink)
        : data_(data),
          loans_(loans),
          procedure_(procedure),
          service_log_(service_log),
          threads_(std::clamp(threads, 1u, kMaxThreads)),
          sink_(sink),
          gate_(threads_),
          delivery_(threads_) {}

    void run();

private:
    static void queue_sink(void* context, const unsigned char* entry, std::uint32_t size) noexcept;

    // The loans of one turn at the gate and their results.
    struct Turn {
        std::vector<Loan> loans;
        std::vector<CallResult> results;
        std::size_t count = 0;
        std::size_t ticket = 0;
    };

    void work() noexcept;
    void call(const Loan& loan, CallResult& result, ServiceAnswers& answers, TraceCollector& trace,
              std::vector<ServiceCall>& services) noexcept;
    void deliver(Turn& turn) noexcept;
    bool take(Turn& turn) noexcept;
    void fail(std::exception_ptr error) noexcept;

    const RunData& data_;
    LoanSource& loans_;
    const talvo_procedure procedure_;
    const ServiceLog service_log_;
    const unsigned threads_;
    const CallSink& sink_;

    std::mutex loans_mutex_;
    std::size_t next_ticket_ = 0;  // guarded by loans_mutex_
    bool loans_done_ = false;      // guarded by loans_mutex_

    TicketGate gate_;
    // What the current call appends, written by queue_sink and read inside
    // the gate only.
    std::vector<EntryBuffer> queue_;
    // Hands the results to the sink in loan order. A ticket reaches it only
    // after passing `gate_`, and lower tickets pass both gates first, so
    // neither gate can wait on the other.
    TicketGate delivery_;

    std::atomic<bool> failed_{false};
    std::mutex error_mutex_;
    std::exception_ptr error_;  // the first failure
};

void Settlement::queue_sink(void* context, const unsigned char* entry,
                            std::uint32_t size) noexcept {
    auto& self = *static_cast<Settlement*>(context);
    EntryBuffer copy{};
    std::memcpy(copy.data(), entry, std::min<std::size_t>(size, copy.size()));
    try {
        self.queue_.push_back(copy);
    } catch (...) {
        self.fail(std::current_exception());
    }
}

void Settlement::fail(std::exception_ptr error) noexcept {
    const std::lock_guard lock{error_mutex_};
    if (!error_) error_ = std::move(error);
    failed_ = true;
}

bool Settlement::take(Turn& turn) noexcept {
    const std::lock_guard lock{loans_mutex_};
    turn.count = 0;
    if (loans_done_ || failed_) return false;
    try {
        while (turn.count < turn.loans.size() && loans_.next(turn.loans[turn.count])) ++turn.count;
        loans_done_ = turn.count < turn.loans.size();
    } catch (...) {
        loans_done_ = true;
        fail(std::current_exception());
    }
    if (turn.count == 0) return false;
    turn.ticket = next_ticket_++;
    return true;
}

// Every ticket taken passes here, also after a failure, as at `gate_`.
void Settlement::deliver(Turn& turn) noexcept {
    delivery_.pass(turn.ticket, [&]() noexcept {
        for (std::size_t i = 0; i < turn.count && !failed_; ++i) {
            try {
                sink_(std::move(turn.results[i]));
            } catch (...) {
                fail(std::current_exception());
            }
        }
    });
}

// One call of the module, inside the gate.
void Settlement::call(const Loan& loan, CallResult& result, ServiceAnswers& answers,
                      TraceCollector& trace, std::vector<ServiceCall>& services) noexcept {
    position_buffers(data_, loan);
    services.clear();
    answers.begin(loan, service_log_ == ServiceLog::Kept ? &services : nullptr);
    trace.begin(result.trace);
    queue_.clear();
    procedure_();
    answers.end();
    trace.end();
    const records::ConstHostView<records::RecordId::Loan> positioned{instance(kelm_msp_record)};
    result.f_ult_int = records::get(positioned, records::MSP_F_Ult_Int);
    result.per_i = records::get(positioned, records::MSP_Per_I);
    try {
        result.postings.assign(queue_.begin(), queue_.end());
        result.services.assign(std::make_move_iterator(services.begin()),
                               std::make_move_iterator(services.end()));
    } catch (...) {
        fail(std::current_exception());
    }
}

void Settlement::work() noexcept {
    std::optional<ServiceAnswers> indexed;
    Turn turn;
    try {
        indexed.emplace(data_);
        // One thread has nobody to hand the gate to: a turn of one loan
        // keeps no more results in flight than it needs.
        const std::size_t loans_per_turn = threads_ > 1 ? kLoansPerTurn : 1;
        turn.loans.resize(loans_per_turn);
        turn.results.resize(loans_per_turn);
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    ServiceAnswers& answers = *indexed;
    TraceCollector trace;
    const ThreadBinding binding{answers, trace};
    // The calls are logged here first, so that each result gets one block
    // of the exact size and the growing happens once per thread.
    std::vector<ServiceCall> services;
    while (take(turn)) {
        bool ready = true;
        for (std::size_t i = 0; i < turn.count && ready; ++i) {
            const Loan& loan = turn.loans[i];
            CallResult& result = turn.results[i];
            try {
                check_concept(data_, loan);
                result = CallResult{};
                result.index = loan.index;
                result.prestamo = records::get(loan.record, records::MSP_PRESTAMO);
                result.empleado = records::get(loan.record, records::MSP_EMPLEADO);
                result.postings.reserve(3);
            } catch (...) {
                fail(std::current_exception());
                ready = false;
            }
        }
        // Every ticket taken passes the gate, also after a failure, so that
        // no later ticket waits for ever.
        gate_.pass(turn.ticket, [&]() noexcept {
            for (std::size_t i = 0; i < turn.count && ready && !failed_; ++i) {
                call(turn.loans[i], turn.results[i], answers, trace, services);
            }
        });
        deliver(turn);
        if (!ready) break;
    }
    if (!answers.complete() || !trace.complete()) {
        fail(std::make_exception_ptr(SettlementError{"out of memory while logging a call"}));
    }
}

void Settlement::run() {
    set_global(kelm_glo_ano, data_.glo_ano);
    set_global(kelm_glo_mes, data_.glo_mes);
    struct QueueBinding {
        explicit QueueBinding(Settlement* settlement) noexcept {
            hostrt_set_queue_sink(&queue_sink, settlement);
        }
        ~QueueBinding() { hostrt_set_queue_sink(nullptr, nullptr); }
    } queue_binding{this};

    std::vector<std::thread> workers;
    workers.reserve(threads_ - 1);
    for (unsigned i = 1; i < threads_; ++i) {
        // A thread that cannot be started leaves its loans to the others.
        try {
            workers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& worker : workers) worker.join();

    if (error_) std::rethrow_exception(error_);
}

std::atomic<bool> g_settling{false};

}  // namespace

void position_buffers(const RunData& data, const Loan& loan) noexcept {
    std::memcpy(instance(kelm_msp_record), loan.record.data(), loan.record.size());
    const ConceptBuffer& concept_record = data.concepts[loan.concept_index];
    std::memcpy(instance(kelm_cmp_record), concept_record.data(), concept_record.size());
    std::memcpy(instance(kelm_cpr_record), data.period.data(), data.period.size());
    std::memcpy(instance(kelm_tnm_record), data.payroll_type.data(), data.payroll_type.size());
}

void settle_each(const RunData& data, LoanSource& loans, talvo_procedure procedure,
                 unsigned threads, const CallSink& sink, ServiceLog service_log) {
    if (procedure == nullptr) throw SettlementError{"no procedure to call"};
    if (g_settling.exchange(true)) {
        throw SettlementError{"another run is being settled in this process"};
    }
    struct Release {
        ~Release() { g_settling = false; }
    } release;
    Settlement settlement{data, loans, procedure, service_log, threads, sink};
    settlement.run();
}

RunResult settle(const RunData& data, LoanSource& loans, talvo_procedure procedure,
                 unsigned threads, ServiceLog service_log) {
    RunResult result;
    settle_each(
        data, loans, procedure, threads,
        [&](CallResult&& call) {
            result.queue.insert(result.queue.end(), call.postings.begin(), call.postings.end());
            result.calls.push_back(std::move(call));
        },
        service_log);
    return result;
}

}  // namespace talvo::standin
