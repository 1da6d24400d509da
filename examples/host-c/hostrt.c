/*
 * The host's runtime: each thread's instances of the five records and of the
 * trace file, and the two appends. This host has no payroll to build, so an
 * appended queue entry is written to standard output with the loan it belongs
 * to, and an appended trace record to standard error, without its padding.
 */
#define TALVO_BUILDING_HOSTRT
#include <stdio.h>
#include <string.h>

#include "talvo/host_abi.h"
#include "talvo/host_records.h"

/* One set per thread, as the module expects: a call never sees another
 * thread's records. Zero bytes until the host positions them. */
static _Thread_local unsigned char t_loan[TALVO_MSP_RECORD_SIZE];
static _Thread_local unsigned char t_concept[TALVO_CMP_RECORD_SIZE];
static _Thread_local unsigned char t_period[TALVO_CPR_RECORD_SIZE];
static _Thread_local unsigned char t_payroll_type[TALVO_TNM_RECORD_SIZE];
static _Thread_local unsigned char t_trace_record[TALVO_RRU_RECORD_SIZE];
static _Thread_local int t_trace_file;

void* hostrt_instance(const talvo_host_item* item) {
    if (item == &kelm_msp_record) return t_loan;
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

/* The shortest plain decimal that reads back as the same double (amounts
 * are far from the ends of the range, where %.17g takes over). */
static void write_real(double value) {
    char text[64];
    for (int decimals = 0; decimals <= 20; ++decimals) {
        snprintf(text, sizeof text, "%.*f", decimals, value);
        double back;
        if (sscanf(text, "%lf", &back) == 1 && back == value) {
            fputs(text, stdout);
            return;
        }
    }
    printf("%.17g", value);
}

/* The whole entry buffer is copied before anything else: the module fills it
 * just before this call, and the host keeps other posters out meanwhile. */
void hostrt_append(const talvo_host_item* queue) {
    if (queue != &kelm_tab_n_queue) return;
    unsigned char entry[TALVO_TAB_N_ENTRY_SIZE];
    memcpy(entry, kelm_tab_n_entry, sizeof entry);

    char concept[TALVO_TAB_N_CONCEPTO_WIDTH + 1] = {0};
    memcpy(concept, entry + TALVO_TAB_N_CONCEPTO_OFFSET, TALVO_TAB_N_CONCEPTO_WIDTH);
    double value;
    memcpy(&value, entry + TALVO_TAB_N_VALOR_OFFSET, sizeof value);
    char loan[TALVO_MSP_PRESTAMO_WIDTH + 1] = {0};
    memcpy(loan, t_loan + TALVO_MSP_PRESTAMO_OFFSET, TALVO_MSP_PRESTAMO_WIDTH);

    printf("posting %s %s ", loan, concept);
    write_real(value);
    putchar('\n');
}
