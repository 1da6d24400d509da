/*
 * A minimal host: loads the module, positions this thread's record buffers on
 * each loan in turn and calls the procedure once per loan. The queue entries
 * and trace records the module appends are written by the runtime (hostrt.c);
 * after each call the driver writes the two loan fields the module may fill
 * in. One thread, so no two calls ever post at once.
 *
 *   talvo-host-c MODULE      loads MODULE (libtalvo.so or TALVO.dll) when it starts
 *   talvo-host-c-linked      linked with the module (libtalvo.so through talvo::talvo, or
 *                            TALVO.dll's import library), bound at load time
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#if defined(TALVO_HOST_C_LINKED)
/* Bound to the module at load time: nothing to look up. */
#elif defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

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

static const struct concept* find_concept(const char* code) {
    for (size_t i = 0; i < sizeof concepts / sizeof concepts[0]; ++i) {
        if (strcmp(concepts[i].code, code) == 0) return &concepts[i];
    }
    return NULL;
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
#if defined(TALVO_HOST_C_LINKED)
    (void)argv;
    if (argc != 1) {
        fputs("usage: talvo-host-c-linked (no arguments: the module is linked in)\n", stderr);
        return 2;
    }
    const talvo_procedure procedure = TALVO;
#else
    if (argc != 2) {
        fprintf(stderr,
                "usage: %s MODULE\n  MODULE  the module to load: libtalvo.so or TALVO.dll\n",
                argv[0]);
        return 2;
    }
    const talvo_procedure procedure = load_module(argv[1]);
    if (procedure == NULL) return 1;
#endif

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
        memset(concept, 0, TALVO_CMP_RECORD_SIZE);
        put_text(concept, TALVO_CMP_CONCEPTO_OFFSET, TALVO_CMP_CONCEPTO_WIDTH, c->code);
        put_text(concept, TALVO_CMP_CPTO_I_OFFSET, TALVO_CMP_CPTO_I_WIDTH, c->interest_code);
        put_text(concept, TALVO_CMP_CPTO_C_OFFSET, TALVO_CMP_CPTO_C_WIDTH, c->charge_code);
        put_real(concept, TALVO_CMP_VLR_MINIMO_OFFSET, c->minimum);

        memset(loan, 0, TALVO_MSP_RECORD_SIZE);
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

        procedure();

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
