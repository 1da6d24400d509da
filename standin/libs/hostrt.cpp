// HOSTRT, the host's runtime: each thread's instances of the five records and
// of the trace file, the appends to a trace file and to the result queue, and
// the driver's control of where records, entries and service calls go.
#include <cstring>
#include <mutex>

#include "standin/libs/hostrt_control.h"
#include "talvo/host_abi.h"

namespace {

struct TraceFileInstance {
    hostrt_trace_sink sink;
    void* context;
};

// Everything a thread owns. Trivial, so each thread's copy starts as zero
// bytes and needs neither construction nor destruction.
struct ThreadItems {
    unsigned char loan_record[TALVO_MSP_RECORD_MIN_SIZE];
    unsigned char concept_record[TALVO_CMP_RECORD_MIN_SIZE];
    unsigned char period_record[TALVO_CPR_RECORD_MIN_SIZE];
    unsigned char payroll_type_record[TALVO_TNM_RECORD_MIN_SIZE];
    unsigned char trace_record[TALVO_RRU_RECORD_MIN_SIZE];
    TraceFileInstance trace_file;
    const hostrt_services* services;
    void* services_context;
};

// Every host program links this library, so it is loaded with the program and
// its thread data can live in the static TLS block: reached at a fixed offset
// instead of through __tls_get_addr on each of the many lookups of a call.
thread_local ThreadItems t_items __attribute__((tls_model("initial-exec")));

struct Queue {
    std::mutex guard;  // appends may come from any thread
    hostrt_queue_sink sink = nullptr;
    void* context = nullptr;
};

Queue& queue() noexcept {
    static Queue instance;
    return instance;
}

}  // namespace

extern "C" {

void* hostrt_instance(const talvo_host_item* item) {
    ThreadItems& items = t_items;
    // Most asked first: every routine takes the concept record, most the
    // loan record; the trace record and file only while tracing.
    if (item == &kelm_cmp_record) return items.concept_record;
    if (item == &kelm_msp_record) return items.loan_record;
    if (item == &kelm_cpr_record) return items.period_record;
    if (item == &kelm_tnm_record) return items.payroll_type_record;
    if (item == &kelm_rru_record) return items.trace_record;
    if (item == &kelm_rru_file) return &items.trace_file;
    return nullptr;
}

// Only the calling thread's own trace file is written: any other pointer is
// not an instance this thread may append to, and is ignored like a closed file.
void hostrt_add(void* file_instance) {
    ThreadItems& items = t_items;
    if (file_instance != &items.trace_file || items.trace_file.sink == nullptr) return;
    items.trace_file.sink(items.trace_file.context, items.trace_record, sizeof items.trace_record);
}

void hostrt_append(const talvo_host_item* queue_item) {
    if (queue_item != &kelm_tab_n_queue) return;
    unsigned char entry[TALVO_TAB_N_MIN_SIZE];
    std::memcpy(entry, kelm_tab_n_entry, sizeof entry);
    Queue& q = queue();
    const std::lock_guard lock{q.guard};
    if (q.sink != nullptr) q.sink(q.context, entry, sizeof entry);
}

void hostrt_set_services(const hostrt_services* services, void* context) {
    t_items.services = services;
    t_items.services_context = services ? context : nullptr;
}

void hostrt_thread_services(const hostrt_services** services, void** context) {
    if (services != nullptr) *services = t_items.services;
    if (context != nullptr) *context = t_items.services_context;
}

void hostrt_open_trace(hostrt_trace_sink sink, void* context) {
    t_items.trace_file = {sink, sink ? context : nullptr};
}

void hostrt_set_queue_sink(hostrt_queue_sink sink, void* context) {
    Queue& q = queue();
    const std::lock_guard lock{q.guard};
    q.sink = sink;
    q.context = sink ? context : nullptr;
}

}  // extern "C"
