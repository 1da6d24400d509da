/*
 * The host's runtime: each thread's instances of the five records and of the
 * trace file, and the two appends. A trace record goes to standard error,
 * without its padding; a queue entry goes into the call's part of the loan
 * record (host_call.h), which the driver posts or discards after the call.
 */
#define TALVO_BUILDING_HOSTRT
#include <stdio.h>
#include <string.h>

#include "host_call.h"
#include "talvo/host_abi.h"
#include "talvo/host_records.h"

/* One set per thread, as the module expects: a call never sees another
 * thread's records. Zero bytes until the host positions them. */
static _Thread_local struct host_loan t_loan;
static _Thread_local unsigned char t_concept[TALVO_CMP_RECORD_MIN_SIZE];
static _Thread_local unsigned char t_period[TALVO_CPR_RECORD_MIN_SIZE];
static _Thread_local unsigned char t_payroll_type[TALVO_TNM_RECORD_MIN_SIZE];
static _Thread_local unsigned char t_trace_record[TALVO_RRU_RECORD_MIN_SIZE];
static _Thread_local int t_trace_file;

void* hostrt_instance(const talvo_host_item* item) {
    if (item == &kelm_msp_record) return t_loan.record;
    if (item == &kelm_cmp_record) return t_concept;
    if (item == &kelm_cpr_record) return t_period;
    if (item == &kelm_tnm_record) return t_payroll_type;
    if (item == &kelm_rru_record) return t_trace_record;
    if (item == &kelm_rru_file) return &t_trace_file;
    return NULL;
}

void hostrt_add(void* file_instance) {
    if (file_instance != &t_trace_file) return;
    const char* line = (const char*)t_trace_record + TALVO_RRU_LINEA_OFFSET;
    size_t length = TALVO_RRU_LINEA_WIDTH;
    while (length > 0 && (line[length - 1] == ' ' || line[length - 1] == '\0')) --length;
    fprintf(stderr, "%.*s\n", (int)length, line);
}

/* The whole entry buffer is copied before anything else: the module fills it
 * just before this call, and the host keeps other posters out meanwhile. A
 * full queue cannot refuse the entry: the call is marked, and the driver
 * discards the loan's results. */
void hostrt_append(const talvo_host_item* queue) {
    if (queue != &kelm_tab_n_queue) return;
    unsigned char entry[TALVO_TAB_N_MIN_SIZE];
    memcpy(entry, kelm_tab_n_entry, sizeof entry);

    struct host_call* call = &t_loan.call;
    if (call->entry_count >= call->queue_room || call->entry_count >= HOST_CALL_MAX_ENTRIES) {
        host_call_fail(call, "the queue", " is full");
        return;
    }
    struct host_entry* kept = &call->entries[call->entry_count++];
    memcpy(kept->concept, entry + TALVO_TAB_N_CONCEPTO_OFFSET, TALVO_TAB_N_CONCEPTO_WIDTH);
    kept->concept[TALVO_TAB_N_CONCEPTO_WIDTH] = '\0';
    memcpy(&kept->value, entry + TALVO_TAB_N_VALOR_OFFSET, sizeof kept->value);
}
