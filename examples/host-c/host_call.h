/*
 * The host's own part of a thread's loan record: after the bytes of MSP:RECORD,
 * which are all the module touches. It carries one call's queue entries and
 * what went wrong in the call. The module tests no answer of a service and no
 * result of the runtime, and cannot unwind, so the host judges the call after
 * it returns: the driver posts the entries only if nothing went wrong, and
 * otherwise discards the loan's results and says why.
 *
 * The driver also sets here the fault the call is to meet, which the services
 * and the runtime act out (talvo-host-c --fault).
 */
#ifndef TALVO_HOST_C_HOST_CALL_H
#define TALVO_HOST_C_HOST_CALL_H

#include <stddef.h>

#include "talvo/host_abi.h"
#include "talvo/host_records.h"

/* The most entries a call posts: interest, instalment, charge. */
enum { HOST_CALL_MAX_ENTRIES = 3 };

struct host_entry {
    char concept[TALVO_TAB_N_CONCEPTO_WIDTH + 1];
    double value;
};

struct host_call {
    /* Set by the driver before the call. */
    char failing_service[16]; /* "LEERVSV", "VARCPTGEN", "O_SLDMSP" or "" */
    int balance_is_nan;       /* the balance O_SLDMSP finds is not a number */
    unsigned queue_room;      /* entries the queue takes in this call */
    /* Filled in during the call. */
    char failure[64]; /* why the results go; "" if they stay */
    unsigned entry_count;
    struct host_entry entries[HOST_CALL_MAX_ENTRIES];
};

struct host_loan {
    unsigned char record[TALVO_MSP_RECORD_MIN_SIZE]; /* first: RT$INSTANCE hands out its address */
    struct host_call call;
};

/* The call state of the loan record RT$INSTANCE gave for MSP:RECORD. */
static inline struct host_call* host_call_of(unsigned char* loan_record) {
    return &((struct host_loan*)(void*)loan_record)->call;
}

/* Keeps the first reason: the later ones follow from it. */
static inline void host_call_fail(struct host_call* call, const char* what, const char* why) {
    if (call->failure[0] != '\0') return;
    size_t at = 0;
    for (const char* p = what; *p != '\0' && at + 1 < sizeof call->failure; ++p)
        call->failure[at++] = *p;
    for (const char* p = why; *p != '\0' && at + 1 < sizeof call->failure; ++p)
        call->failure[at++] = *p;
    call->failure[at] = '\0';
}

#endif /* TALVO_HOST_C_HOST_CALL_H */
