/*
 * A minimal host: loads the module, positions this thread's record buffers on
 * each loan in turn and calls the procedure once per loan. The runtime
 * (hostrt.c) writes the trace records the module appends and keeps the
 * call's queue entries; after each call the driver posts them and writes the
 * two loan fields the module may fill in, or, if anything went wrong in the
 * call, discards the loan's results and says why (host_call.h). One thread,
 * so no two calls ever post at once.
 *
 *   talvo-host-c [OPTIONS] MODULE   loads MODULE (libtalvo.so or TALVO.dll) when it starts
 *   talvo-host-c-linked [OPTIONS]   linked with the module (libtalvo.so through talvo::talvo,
 *                                   or TALVO.dll's import library), bound at load time
 *
 *   --fault WHAT:LOAN  the call of LOAN meets WHAT: LEERVSV, VARCPTGEN or O_SLDMSP fails,
 *                      nan-balance (the balance is not a number) or queue-full (room for one
 *                      entry)
 *   --fp MODE          every call runs under the caller's floating-point MODE: upward,
 *                      downward, toward-zero (rounding) or trap-invalid (invalid operations
 *                      trap); the results must not change, nor the mode after a call. The
 *                      driver's own printing runs under its usual mode.
 */
#if !defined(_WIN32)
#define _GNU_SOURCE /* feenableexcept */
#endif
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <float.h>
#else
#include <fenv.h>
#endif

#if defined(TALVO_HOST_C_LINKED)
/* Bound to the module at load time: nothing to look up. */
#elif defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host_call.h"
#include "talvo/host_abi.h"
#include "talvo/host_records.h"
#include "talvo/talvo.h"

struct date {
    int year, month, day; /* all 0: no date */
};

struct concept {
    const char* code;
    const char* interest_code;
    const char* charge_code;
    double minimum;
};

struct loan {
    const char* concept;
    const char* employee;
    const char* number;
    const char* interest_mode;
    double rate;
    double instalment;
    const char* year_basis;
    double base;
    double charge_percent;
    struct date loan_date;
    struct date last_interest;
    int32_t interest_days;
};

static const struct concept concepts[] = {
    {"PRES", "INT", "", 0},
    {"AUTO", "INTA", "CARG", 500000},
    {"ANT", "", "", 0},
};

/* concept, employee, loan, interest mode, rate, instalment, year basis,
 * charge base, charge percentage, loan date, last interest date, interest days */
/* clang-format off */
static const struct loan loans[] = {
    {"PRES", "E-17", "P-0001", "V", 24, 50000, "J", 0, 0, {2024, 1, 15}, {2024, 2, 29}, 30},
    {"PRES", "E-18", "P-0002", "A", 18, 120000, "J", 0, 0, {2023, 11, 2}, {2024, 2, 29}, 30},
    {"AUTO", "E-31", "A-0201", "V", 15, 75000, "J", 1000000, 1.25, {2023, 5, 10}, {2024, 2, 29}, 30},
    {"AUTO", "E-35", "A-0202", "V", 15, 60000, "J", 400000, 1.25, {2023, 8, 1}, {2024, 2, 29}, 30},
    {"ANT", "E-40", "N-0301", "", 0, 25000, "", 0, 0, {0, 0, 0}, {0, 0, 0}, 0},
};
/* clang-format on */

static const struct date period_start = {2024, 3, 1};
static const struct date period_end = {2024, 3, 31};

/* Fields are written with memcpy: reals sit at odd offsets. Texts are cut to
 * their room and always end with a NUL. */
static void put_text(unsigned char* record, int offset, int width, const char* text) {
    size_t length = strlen(text);
    if (length > (size_t)width - 1u) length = (size_t)width - 1u;
    memcpy(record + offset, text, length);
    record[offset + (int)length] = '\0';
}

static void put_real(unsigned char* record, int offset, double value) {
    memcpy(record + offset, &value, sizeof value);
}

static void put_integer(unsigned char* record, int offset, int32_t value) {
    memcpy(record + offset, &value, sizeof value);
}

static void put_date(unsigned char* record, int offset, struct date date) {
    unsigned char* stored = record + offset;
    stored[TALVO_DATE_DAY] = (unsigned char)date.day;
    stored[TALVO_DATE_MONTH] = (unsigned char)date.month;
    stored[TALVO_DATE_YEAR] = (unsigned char)(date.year & 0xff);
    stored[TALVO_DATE_YEAR + 1] = (unsigned char)(date.year >> 8 & 0xff);
}

static void write_date(const unsigned char* record, int offset) {
    const unsigned char* stored = record + offset;
    const int year = stored[TALVO_DATE_YEAR] | stored[TALVO_DATE_YEAR + 1] << 8;
    if (year == 0 && stored[TALVO_DATE_MONTH] == 0 && stored[TALVO_DATE_DAY] == 0) {
        fputs("null", stdout);
    } else {
        printf("%04d-%02d-%02d", year, stored[TALVO_DATE_MONTH], stored[TALVO_DATE_DAY]);
    }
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

static const struct concept* find_concept(const char* code) {
    for (size_t i = 0; i < sizeof concepts / sizeof concepts[0]; ++i) {
        if (strcmp(concepts[i].code, code) == 0) return &concepts[i];
    }
    return NULL;
}

static const struct loan* find_loan(const char* number) {
    for (size_t i = 0; i < sizeof loans / sizeof loans[0]; ++i) {
        if (strcmp(loans[i].number, number) == 0) return &loans[i];
    }
    return NULL;
}

/* --fault WHAT:LOAN */
struct fault {
    char what[16];
    const struct loan* loan; /* NULL: no fault */
};

static int read_fault(const char* text, struct fault* fault) {
    const char* colon = strchr(text, ':');
    if (colon == NULL || (size_t)(colon - text) >= sizeof fault->what) return 0;
    memcpy(fault->what, text, (size_t)(colon - text));
    fault->what[colon - text] = '\0';
    static const char* const kinds[] = {"LEERVSV", "VARCPTGEN", "O_SLDMSP", "nan-balance",
                                        "queue-full"};
    int known = 0;
    for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i)
        known |= !strcmp(kinds[i], fault->what);
    fault->loan = find_loan(colon + 1);
    return known && fault->loan != NULL;
}

static void prepare_call(struct host_call* call, const struct fault* fault, const struct loan* l) {
    memset(call, 0, sizeof *call);
    call->queue_room = HOST_CALL_MAX_ENTRIES;
    if (fault->loan != l) return;
    if (strcmp(fault->what, "nan-balance") == 0) {
        call->balance_is_nan = 1;
    } else if (strcmp(fault->what, "queue-full") == 0) {
        call->queue_room = 1;
    } else {
        memcpy(call->failing_service, fault->what, sizeof fault->what);
    }
}

/* --fp MODE, set for each call; 0 if MODE is none of the four. */
static int set_fp_mode(const char* mode) {
#if defined(_WIN32)
    /* msvcrt's _controlfp sets the x87 and the SSE control alike. */
    unsigned int value = 0, mask = 0;
    if (strcmp(mode, "upward") == 0) value = _RC_UP, mask = _MCW_RC;
    if (strcmp(mode, "downward") == 0) value = _RC_DOWN, mask = _MCW_RC;
    if (strcmp(mode, "toward-zero") == 0) value = _RC_CHOP, mask = _MCW_RC;
    if (strcmp(mode, "trap-invalid") == 0) value = _MCW_EM & ~(unsigned)_EM_INVALID, mask = _MCW_EM;
    if (mask == 0) return 0;
    _controlfp(value, mask);
    return 1;
#else
    if (strcmp(mode, "upward") == 0) return fesetround(FE_UPWARD) == 0;
    if (strcmp(mode, "downward") == 0) return fesetround(FE_DOWNWARD) == 0;
    if (strcmp(mode, "toward-zero") == 0) return fesetround(FE_TOWARDZERO) == 0;
    if (strcmp(mode, "trap-invalid") == 0) return feenableexcept(FE_INVALID) != -1;
    return 0;
#endif
}

/* The rounding and the traps: what a call must leave as it found. */
static unsigned long fp_mode(void) {
#if defined(_WIN32)
    return _controlfp(0, 0);
#else
    return (unsigned long)fegetround() << 16 | (unsigned long)fegetexcept();
#endif
}

/* The host's own mode again, for its own arithmetic and printing. */
static void restore_fp_mode(unsigned long mode) {
#if defined(_WIN32)
    _controlfp((unsigned)mode, _MCW_RC | _MCW_EM);
#else
    fesetround((int)(mode >> 16));
    fedisableexcept(FE_ALL_EXCEPT);
    feenableexcept((int)(mode & 0xffffu));
#endif
}

static int usage(const char* program) {
    fprintf(stderr,
            "usage: %s [--fault WHAT:LOAN] [--fp MODE]%s\n"
#if !defined(TALVO_HOST_C_LINKED)
            "  MODULE            the module to load: libtalvo.so or TALVO.dll\n"
#endif
            "  --fault WHAT:LOAN the call of LOAN meets WHAT: LEERVSV, VARCPTGEN or O_SLDMSP\n"
            "                    fails, nan-balance or queue-full; its results are discarded\n"
            "  --fp MODE         the calls run with the floating-point MODE upward, downward,\n"
            "                    toward-zero or trap-invalid\n",
            program,
#if defined(TALVO_HOST_C_LINKED)
            ""
#else
            " MODULE"
#endif
    );
    return 2;
}

#if !defined(TALVO_HOST_C_LINKED)
static talvo_procedure load_module(const char* file) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(file);
    if (module == NULL) {
        fprintf(stderr, "%s: cannot load the module (error %lu)\n", file, GetLastError());
        return NULL;
    }
    FARPROC procedure = GetProcAddress(module, "TALVO@F");
    if (procedure == NULL) fprintf(stderr, "%s: no export TALVO@F\n", file);
    return (talvo_procedure)(void (*)(void))procedure;
#else
    void* module = dlopen(file, RTLD_NOW);
    if (module == NULL) {
        fprintf(stderr, "%s: cannot load the module: %s\n", file, dlerror());
        return NULL;
    }
    /* POSIX guarantees that a function's address survives the round trip
     * through void*; copying the bytes says so without a pedantic warning. */
    void* symbol = dlsym(module, "TALVO");
    if (symbol == NULL) fprintf(stderr, "%s: no symbol TALVO\n", file);
    talvo_procedure procedure = NULL;
    if (symbol != NULL) memcpy(&procedure, &symbol, sizeof procedure);
    return procedure;
#endif
}
#endif

int main(int argc, char** argv) {
    struct fault fault = {"", NULL};
    const char* fp = NULL;
    int next = 1;
    for (; next + 1 < argc && strncmp(argv[next], "--", 2) == 0; next += 2) {
        if (strcmp(argv[next], "--fault") == 0 && read_fault(argv[next + 1], &fault)) continue;
        if (strcmp(argv[next], "--fp") == 0 && fp == NULL) {
            fp = argv[next + 1];
            continue;
        }
        fprintf(stderr, "%s: bad option %s %s\n", argv[0], argv[next], argv[next + 1]);
        return usage(argv[0]);
    }
#if defined(TALVO_HOST_C_LINKED)
    if (next != argc) return usage(argv[0]);
    const talvo_procedure procedure = TALVO;
#else
    if (next + 1 != argc || strncmp(argv[next], "--", 2) == 0) return usage(argv[0]);
    const talvo_procedure procedure = load_module(argv[next]);
    if (procedure == NULL) return 1;
#endif
    const unsigned long host_fp_mode = fp_mode();
    if (fp != NULL && !set_fp_mode(fp)) {
        fprintf(stderr, "%s: cannot set the floating-point mode %s\n", argv[0], fp);
        return usage(argv[0]);
    }
    restore_fp_mode(host_fp_mode);

    put_text((unsigned char*)kelm_glo_ano, 0, TALVO_GLO_TEXT_ROOM, "2024");
    put_text((unsigned char*)kelm_glo_mes, 0, TALVO_GLO_TEXT_ROOM, "03");

    /* This thread's instances: the same for every call made on it. */
    unsigned char* loan = hostrt_instance(&kelm_msp_record);
    unsigned char* concept = hostrt_instance(&kelm_cmp_record);
    unsigned char* period = hostrt_instance(&kelm_cpr_record);
    unsigned char* payroll_type = hostrt_instance(&kelm_tnm_record);

    put_date(period, TALVO_CPR_F_INI_OFFSET, period_start);
    put_date(period, TALVO_CPR_F_FIN_OFFSET, period_end);
    put_real(payroll_type, TALVO_TNM_DIAS_OFFSET, 30);
    put_real(payroll_type, TALVO_TNM_FCT_NUM_OFFSET, 1);
    put_real(payroll_type, TALVO_TNM_FCT_DEN_OFFSET, 30);

    for (size_t i = 0; i < sizeof loans / sizeof loans[0]; ++i) {
        const struct loan* l = &loans[i];
        const struct concept* c = find_concept(l->concept);
        if (c == NULL) {
            fprintf(stderr, "loan %s: no concept %s\n", l->number, l->concept);
            return 1;
        }
        memset(concept, 0, TALVO_CMP_RECORD_MIN_SIZE);
        put_text(concept, TALVO_CMP_CONCEPTO_OFFSET, TALVO_CMP_CONCEPTO_WIDTH, c->code);
        put_text(concept, TALVO_CMP_CPTO_I_OFFSET, TALVO_CMP_CPTO_I_WIDTH, c->interest_code);
        put_text(concept, TALVO_CMP_CPTO_C_OFFSET, TALVO_CMP_CPTO_C_WIDTH, c->charge_code);
        put_real(concept, TALVO_CMP_VLR_MINIMO_OFFSET, c->minimum);

        memset(loan, 0, TALVO_MSP_RECORD_MIN_SIZE);
        put_text(loan, TALVO_MSP_EMPLEADO_OFFSET, TALVO_MSP_EMPLEADO_WIDTH, l->employee);
        put_text(loan, TALVO_MSP_PRESTAMO_OFFSET, TALVO_MSP_PRESTAMO_WIDTH, l->number);
        put_text(loan, TALVO_MSP_PAG_INTERES_OFFSET, TALVO_MSP_PAG_INTERES_WIDTH, l->interest_mode);
        put_real(loan, TALVO_MSP_I_OFFSET, l->rate);
        put_real(loan, TALVO_MSP_CUOTA_OFFSET, l->instalment);
        put_text(loan, TALVO_MSP_TIPO_ANO_OFFSET, TALVO_MSP_TIPO_ANO_WIDTH, l->year_basis);
        put_real(loan, TALVO_MSP_VLR_BASE_OFFSET, l->base);
        put_real(loan, TALVO_MSP_PRC_CARGO_OFFSET, l->charge_percent);
        put_date(loan, TALVO_MSP_F_PRESTAMO_OFFSET, l->loan_date);
        put_date(loan, TALVO_MSP_F_ULT_INT_OFFSET, l->last_interest);
        put_integer(loan, TALVO_MSP_PER_I_OFFSET, l->interest_days);

        struct host_call* call = host_call_of(loan);
        prepare_call(call, &fault, l);

        if (fp != NULL) set_fp_mode(fp);
        const unsigned long caller_fp_mode = fp_mode();
        procedure();
        const int mode_kept = fp_mode() == caller_fp_mode;
        restore_fp_mode(host_fp_mode);
        if (!mode_kept) {
            fprintf(stderr, "loan %s: the call changed the floating-point mode\n", l->number);
            return 3;
        }
        if (call->failure[0] != '\0') {
            printf("loan %s discarded: %s\n", l->number, call->failure);
            continue;
        }
        for (unsigned e = 0; e < call->entry_count; ++e) {
            printf("posting %s %s ", l->number, call->entries[e].concept);
            write_real(call->entries[e].value);
            putchar('\n');
        }
        int32_t interest_days;
        memcpy(&interest_days, loan + TALVO_MSP_PER_I_OFFSET, sizeof interest_days);
        printf("loan %s ", l->number);
        write_date(loan, TALVO_MSP_F_ULT_INT_OFFSET);
        printf(" %ld\n", (long)interest_days);
    }
    if (fflush(stdout) != 0 || ferror(stdout)) {
        perror("standard output");
        return 1;
    }
    /* The trace lines went to standard error: lost ones are a failure too,
     * with nowhere left to say so. */
    if (fflush(stderr) != 0 || ferror(stderr)) return 1;
    return 0;
}
