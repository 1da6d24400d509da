#include "standin/settle/settlement.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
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
          sink_(sink) {}

    void run();

private:
    static void queue_sink(void* context, const unsigned char* entry, std::uint32_t size) noexcept;

    std::optional<std::size_t> take_seat() noexcept;
    void leave_seat(bool settled) noexcept;
    void work() noexcept;
    void call(const Loan& loan, CallResult& result, ServiceAnswers& answers, TraceCollector& trace,
              std::vector<ServiceCall>& services) noexcept;
    void deliver(CallResult& result) noexcept;
    bool take_and_call(Loan& loan, CallResult& result, ServiceAnswers& answers,
                       TraceCollector& trace, std::vector<ServiceCall>& services) noexcept;
    void fail(std::exception_ptr error) noexcept;

    const RunData& data_;
    LoanSource& loans_;
    const talvo_procedure procedure_;
    const ServiceLog service_log_;
    const unsigned threads_;
    const CallSink& sink_;

    // The seat: only its holder takes loans, calls the module and hands the
    // results on, so the calls are one at a time and in loan order. Seats
    // are given in the order asked for: seat n is free once n seats have
    // been left.
    std::mutex seats_mutex_;
    std::condition_variable seat_left_;
    std::size_t seats_asked_ = 0;  // guarded by seats_mutex_
    std::size_t seats_left_ = 0;   // guarded by seats_mutex_
    bool settled_ = false;         // guarded by seats_mutex_; no seat is needed any more

    std::atomic<bool> failed_{false};
    std::mutex error_mutex_;
    std::exception_ptr error_;  // the first failure
};

// Where the calling thread's current call appends; its own, since a pointer
// shared by the threads would move between their cores on every call.
thread_local std::vector<EntryBuffer>* t_postings = nullptr;

void Settlement::queue_sink(void* context, const unsigned char* entry,
                            std::uint32_t size) noexcept {
    auto& self = *static_cast<Settlement*>(context);
    if (t_postings == nullptr) return;
    try {
        // Copied in place, into an entry of zero bytes.
        EntryBuffer& copy = t_postings->emplace_back();
        std::memcpy(copy.data(), entry, std::min<std::size_t>(size, copy.size()));
    } catch (...) {
        self.fail(std::current_exception());
    }
}

void Settlement::fail(std::exception_ptr error) noexcept {
    const std::lock_guard lock{error_mutex_};
    if (!error_) error_ = std::move(error);
    failed_ = true;
}

void Settlement::deliver(CallResult& result) noexcept {
    try {
        sink_(std::move(result));
    } catch (...) {
        fail(std::current_exception());
    }
}

// Takes the next loan and calls the module for it, in the seat; false
// when there is none or it cannot be settled (the run has failed then).
bool Settlement::take_and_call(Loan& loan, CallResult& result, ServiceAnswers& answers,
                               TraceCollector& trace, std::vector<ServiceCall>& services) noexcept {
    try {
        if (!loans_.next(loan)) return false;
        check_concept(data_, loan);
        // The last result's storage taken again (unless the sink took it):
        // no allocation a loan.
        result.index = loan.index;
        result.prestamo.assign(records::get(loan.record, records::MSP_PRESTAMO));
        result.empleado.assign(records::get(loan.record, records::MSP_EMPLEADO));
        result.postings.clear();
        result.trace.clear();
        result.services.clear();
        result.f_ult_int = {};
        result.per_i = 0;
        result.postings.reserve(3);
    } catch (...) {
        fail(std::current_exception());
        return false;
    }
    call(loan, result, answers, trace, services);
    return true;
}

// One call of the module, in the seat.
void Settlement::call(const Loan& loan, CallResult& result, ServiceAnswers& answers,
                      TraceCollector& trace, std::vector<ServiceCall>& services) noexcept {
    position_buffers(data_, loan);
    services.clear();
    answers.begin(loan, service_log_ == ServiceLog::Kept ? &services : nullptr);
    trace.begin(result.trace);
    t_postings = &result.postings;
    procedure_();
    t_postings = nullptr;
    answers.end();
    trace.end();
    const records::ConstHostView<records::RecordId::Loan> positioned{instance(kelm_msp_record)};
    result.f_ult_int = records::get(positioned, records::MSP_F_Ult_Int);
    result.per_i = records::get(positioned, records::MSP_Per_I);
    try {
        result.services.assign(std::make_move_iterator(services.begin()),
                               std::make_move_iterator(services.end()));
    } catch (...) {
        fail(std::current_exception());
    }
}

// Waits for a seat and gives its number; none once the run needs no more.
std::optional<std::size_t> Settlement::take_seat() noexcept {
    std::unique_lock lock{seats_mutex_};
    const std::size_t mine = seats_asked_++;
    seat_left_.wait(lock, [&] { return settled_ || mine == seats_left_; });
    if (settled_) return std::nullopt;
    return mine;
}

void Settlement::leave_seat(bool settled) noexcept {
    {
        const std::lock_guard lock{seats_mutex_};
        ++seats_left_;
        if (settled) settled_ = true;
    }
    seat_left_.notify_all();
}

void Settlement::work() noexcept {
    std::optional<ServiceAnswers> indexed;
    Loan loan;
    CallResult result;
    try {
        indexed.emplace(data_);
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
    // The last seat is left once the loans are done or the run has failed;
    // nobody waits for a seat then.
    bool last = false;
    std::optional<std::size_t> seat;
    while (!last && (seat = take_seat())) {
        const std::size_t seat_loans = loans_in_seat(*seat);
        for (std::size_t i = 0; i < seat_loans && !last; ++i) {
            if (!take_and_call(loan, result, answers, trace, services) || failed_) {
                last = true;
                break;
            }
            deliver(result);
            last = failed_;
        }
        leave_seat(last);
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
