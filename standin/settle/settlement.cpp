#include "standin/settle/settlement.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/records.h"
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
        if (self.lines_ == nullptr || size < TALVO_RRU_RECORD_MIN_SIZE) return;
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
               ServiceLog service_log, const CallSink& sink)
        : data_(data),
          loans_(loans),
          procedure_(procedure),
          service_log_(service_log),
          sink_(sink) {}

    // Returns how many threads made a call.
    unsigned run(unsigned threads);

private:
    static void queue_sink(void* context, const unsigned char* entry, std::uint32_t size) noexcept;

    void settle_on_this_thread() noexcept;
    bool settle_next(Loan& loan, CallResult& result, ServiceAnswers& answers, TraceCollector& trace,
                     std::vector<ServiceCall>& services);
    void fail(std::exception_ptr error) noexcept;
    bool take(Loan& loan, CallResult& result);
    void call(const Loan& loan, CallResult& result, ServiceAnswers& answers, TraceCollector& trace,
              std::vector<ServiceCall>& services) noexcept;

    const RunData& data_;
    LoanSource& loans_;
    const talvo_procedure procedure_;
    const ServiceLog service_log_;
    const CallSink& sink_;

    // One call at a time posts: each thread takes its turn for one loan.
    std::mutex turn_;
    std::vector<EntryBuffer>* postings_ = nullptr;  // where the current call appends
    std::exception_ptr error_;                      // the first failure; no loan is taken after it
    unsigned threads_that_called_ = 0;
};

void Settlement::queue_sink(void* context, const unsigned char* entry,
                            std::uint32_t size) noexcept {
    auto& self = *static_cast<Settlement*>(context);
    if (self.postings_ == nullptr) return;
    try {
        // Copied in place, into an entry of zero bytes.
        EntryBuffer& copy = self.postings_->emplace_back();
        std::memcpy(copy.data(), entry, std::min<std::size_t>(size, copy.size()));
    } catch (...) {
        if (!self.error_) self.error_ = std::current_exception();
    }
}

// Takes the next loan into `loan` and readies `result` for it; false when
// there is none.
bool Settlement::take(Loan& loan, CallResult& result) {
    if (!loans_.next(loan)) return false;
    check_concept(data_, loan);
    // The last result's storage taken again (unless the sink took it):
    // no allocation a loan.
    result.index = loan.index;
    result.loan.assign(records::get(loan.record, records::MSP_PRESTAMO));
    result.employee.assign(records::get(loan.record, records::MSP_EMPLEADO));
    result.postings.clear();
    result.trace.clear();
    result.services.clear();
    result.f_ult_int = {};
    result.per_i = 0;
    result.postings.reserve(3);
    return true;
}

// One call of the module. Nothing may throw between the positioning of the
// buffers and the unbinding of this call's services, trace and postings.
void Settlement::call(const Loan& loan, CallResult& result, ServiceAnswers& answers,
                      TraceCollector& trace, std::vector<ServiceCall>& services) noexcept {
    position_buffers(data_, loan);
    services.clear();
    answers.begin(loan, service_log_ == ServiceLog::Kept ? &services : nullptr);
    trace.begin(result.trace);
    postings_ = &result.postings;
    procedure_();
    postings_ = nullptr;
    answers.end();
    trace.end();
    const records::ConstHostView<records::RecordId::Loan> positioned{instance(kelm_msp_record)};
    result.f_ult_int = records::get(positioned, records::MSP_F_Ult_Int);
    result.per_i = records::get(positioned, records::MSP_Per_I);
}

// The first failure is kept; every thread stops at its next turn.
void Settlement::fail(std::exception_ptr error) noexcept {
    if (!error_) error_ = std::move(error);
}

// One turn: the next loan taken, settled and handed on; false when there is
// none left or the run has failed. Called with the turn held.
bool Settlement::settle_next(Loan& loan, CallResult& result, ServiceAnswers& answers,
                             TraceCollector& trace, std::vector<ServiceCall>& services) {
    if (error_ || !take(loan, result)) return false;
    call(loan, result, answers, trace, services);
    if (error_) return false;
    result.services.assign(std::make_move_iterator(services.begin()),
                           std::make_move_iterator(services.end()));
    sink_(std::move(result));
    return true;
}

// Settles loans on the calling thread, with its own records, services and
// trace file, one turn at a time, until none is left.
void Settlement::settle_on_this_thread() noexcept {
    try {
        ServiceAnswers answers{data_};
        TraceCollector trace;
        const ThreadBinding binding{answers, trace};
        Loan loan;
        CallResult result;
        // The calls are logged here first, so that each result gets one block
        // of the exact size and the growing happens once a run.
        std::vector<ServiceCall> services;
        bool called = false;
        for (;;) {
            const std::lock_guard turn{turn_};
            if (!settle_next(loan, result, answers, trace, services)) break;
            if (!called) ++threads_that_called_;
            called = true;
        }
        if (!answers.complete() || !trace.complete()) {
            throw SettlementError{"out of memory while logging a call"};
        }
    } catch (...) {
        const std::lock_guard turn{turn_};
        fail(std::current_exception());
    }
}

unsigned Settlement::run(unsigned threads) {
    set_global(kelm_glo_ano, data_.glo_ano);
    set_global(kelm_glo_mes, data_.glo_mes);
    struct QueueBinding {
        explicit QueueBinding(Settlement* settlement) noexcept {
            hostrt_set_queue_sink(&queue_sink, settlement);
        }
        ~QueueBinding() { hostrt_set_queue_sink(nullptr, nullptr); }
    } queue_binding{this};
    std::vector<std::thread> others;
    for (unsigned i = 1; i < std::clamp(threads, 1u, kMaxThreads); ++i) {
        try {
            others.emplace_back([this] { settle_on_this_thread(); });
        } catch (const std::system_error&) {
            break;  // a thread that cannot be started leaves its loans to the others
        }
    }
    settle_on_this_thread();
    for (std::thread& other : others) other.join();
    if (error_) std::rethrow_exception(error_);
    return threads_that_called_;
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

unsigned settle_each(const RunData& data, LoanSource& loans, talvo_procedure procedure,
                     const CallSink& sink, ServiceLog service_log, unsigned threads) {
    if (procedure == nullptr) throw SettlementError{"no procedure to call"};
    if (g_settling.exchange(true)) {
        throw SettlementError{"another run is being settled in this process"};
    }
    struct Release {
        ~Release() { g_settling = false; }
    } release;
    Settlement settlement{data, loans, procedure, service_log, sink};
    return settlement.run(threads);
}

RunResult settle(const RunData& data, LoanSource& loans, talvo_procedure procedure,
                 ServiceLog service_log, unsigned threads) {
    RunResult result;
    settle_each(
        data, loans, procedure,
        [&](CallResult&& call) {
            result.queue.insert(result.queue.end(), call.postings.begin(), call.postings.end());
            result.calls.push_back(std::move(call));
        },
        service_log, threads);
    return result;
}

}  // namespace talvo::standin
