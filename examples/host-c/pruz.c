/*
 * The host's services: settings and loan balances, from fixed tables here.
 * A text result goes into the module's buffer `result` of `room` bytes, cut to
 * room - 1 bytes and always NUL-terminated; the full length is returned.
 *
 * A service that fails, or finds a balance that is not a number, cannot tell
 * the module: it answers as for an unknown setting or balance and marks this
 * thread's call (host_call.h), whose results the driver then discards.
 */
#define TALVO_BUILDING_PRUZ
#include <math.h>
#include <string.h>

#include "host_call.h"
#include "talvo/host_abi.h"

/* A setting is found by concept and name together, so INT and INTA can each hold their own
   MSP:NPer. */
struct setting {
    const char* concept; /* NULL for a system-wide setting */
    const char* name;
    const char* value;
};

/* The first match wins, so a later duplicate would never be returned. Names are compared with
   case: a request for "MSP:DEBUG" does not find "Msp:DEBUG". */
static const struct setting settings[] = {
    {NULL, "MSP:DEBUGTALVO", "0"},
    {NULL, "MSP:TpCalcInt", "N"},
    {"INT", "MSP:TipInt", "A"},
    {"INT", "MSP:NPer", "12"},
    {"INTA", "MSP:TipInt", "A"},
    {"INTA", "MSP:NPer", "12"},
    /* Traces every call for loans of this concept. */
    {"ANT", "Msp:DEBUG", "1"},
};

struct balance {
    const char* loan;
    const char* concept;
    double value;
};

static const struct balance balances[] = {
    {"P-0001", "PRES", 1000000.4}, {"P-0002", "PRES", 2500000}, {"A-0201", "AUTO", 3200000},
    {"A-0202", "AUTO", 1800000},   {"N-0301", "ANT", 50000},
};

/* NULL equals nothing here, not even another NULL, which is why find tests for system-wide
   settings separately. */
static int same(const char* a, const char* b) {
    return a != NULL && b != NULL && strcmp(a, b) == 0;
}

/* With text "12" and room 2, kept is 1: the buffer gets "1" and a NUL, and 2 is returned. A result
   of room or more thus tells the caller that the text was cut. With room 0 nothing is written. */
static uint32_t answer(char* result, uint32_t room, const char* text) {
    const size_t length = strlen(text);
    if (room > 0) {
        const size_t kept = length < room ? length : room - 1u;
        memcpy(result, text, kept);
        result[kept] = '\0';
    }
    return (uint32_t)length;
}

static struct host_call* this_call(void) {
    return host_call_of(hostrt_instance(&kelm_msp_record));
}

/* Whether the driver made `service` fail in this call (talvo-host-c --fault). */
static int failing(const char* service) {
    struct host_call* call = this_call();
    if (strcmp(call->failing_service, service) != 0) return 0;
    host_call_fail(call, service, " failed");
    return 1;
}

/* A NULL concept matches only the system-wide rows. A concept without the setting gets NULL; there
   is no fall back to the system-wide value. */
static const char* find(const char* concept, const char* name) {
    for (size_t i = 0; i < sizeof settings / sizeof settings[0]; ++i) {
        const struct setting* s = &settings[i];
        if ((concept == NULL ? s->concept == NULL : same(s->concept, concept)) &&
            same(s->name, name))
            return s->value;
    }
    return NULL;
}

uint32_t pruz_leervsv(char* result, uint32_t room, const char* name, const uint8_t* option,
                      const char* description, const char* kind, const char* default_value,
                      const char* text1, const char* text2) {
    (void)option, (void)description, (void)kind, (void)text1, (void)text2;
    if (failing("LEERVSV")) return answer(result, room, "");
    const char* value = find(NULL, name);
    return answer(result, room, value ? value : default_value ? default_value : "");
}

uint32_t pruz_varcptgen(char* result, uint32_t room, const char* concept_code,
                        const char* selector1, const char* selector2, const char* name,
                        const uint8_t* option) {
    (void)selector1, (void)selector2, (void)option;
    if (failing("VARCPTGEN")) return answer(result, room, "");
    const char* value = concept_code ? find(concept_code, name) : NULL;
    return answer(result, room, value ? value : "");
}

double pruz_o_sldmsp(const char* loan, const char* concept_code, const uint8_t* option1,
                     const uint8_t* option2, const uint8_t* option3) {
    (void)option1, (void)option2, (void)option3;
    if (failing("O_SLDMSP")) return 0;
    double value = 0;
    for (size_t i = 0; i < sizeof balances / sizeof balances[0]; ++i) {
        if (same(balances[i].loan, loan) && same(balances[i].concept, concept_code)) {
            value = balances[i].value;
            break;
        }
    }
    struct host_call* call = this_call();
    if (call->balance_is_nan) value = (double)NAN;
    /* Only a NaN differs from itself (MinGW's isnan narrows a double to test it). */
    if (value != value)
        host_call_fail(call, "O_SLDMSP", " answered a balance that is not a number");
    return value;
}
