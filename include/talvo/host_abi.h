/*
 * The host ABI: everything a payroll host must provide for the TALVO module.
 *
 * The module binds to these items by their export names when it is loaded
 * (ELF: undefined symbols with the quoted names below, all bound at load;
 * Windows: import tables of KELM.dll, PRUZ.dll and HOSTRT.dll). A host that
 * lacks one of them cannot load the module, so a missing item is found at load
 * time, never mid-run.
 *
 * Three libraries:
 *
 *   KELM    data items   MSP$MSP:RECORD  CMP$CMP:RECORD  CPR$CPR:RECORD
 *                        TNM$TNM:RECORD  RRU$RRU:RECORD  $RRU
 *                        $GLO:TAB_N  TCB$GLO:TAB_N  $GLO:ANO  $GLO:MES
 *   PRUZ    services     LEERVSV  VARCPTGEN  O_SLDMSP
 *   HOSTRT  runtime      RT$INSTANCE  RT$ADD  RT$APPEND
 *
 * The runtime's library and export names are a build's choice (its cache
 * variables TALVO_HOST_*); talvo/host_names.h, installed beside this header,
 * holds those of the build, and the names above are the defaults.
 *
 * Per-thread items (the five records and the trace file $RRU) are descriptors:
 * the module never touches a descriptor's bytes, it passes its address to
 * RT$INSTANCE and gets the calling thread's instance back, which must stay
 * valid, and the same for the same item, until that thread's call of TALVO
 * returns; the module keeps no instance past its return. The entry buffer, the
 * queue and the two globals exist once per process and are used directly.
 *
 * Before each call the host positions the calling thread's MSP:RECORD,
 * CMP:RECORD, CPR:RECORD and TNM:RECORD on the loan, its concept, the period
 * and the payroll type, sets $GLO:ANO and $GLO:MES, and keeps the thread's
 * trace file $RRU open for appending: the module never opens, closes or reads
 * it, and RT$ADD is all it does with it. The globals are only read, for the
 * start trace line.
 *
 * Threads: calls may run on many threads; two calls may not post at once. A
 * posting writes the shared entry buffer and then calls RT$APPEND, and the
 * module takes no lock for the two: the host serialises whole calls (or runs
 * one calling thread a process). The globals must not change while a call runs.
 *
 * Records are byte-packed and little-endian; reals are IEEE 754 doubles at any
 * offset. The module reads and writes only the fields of talvo/host_records.h,
 * so a host's records may be larger than TALVO_<record>_MIN_SIZE; they must
 * not be smaller.
 *
 * Calling convention: the C default of the platform (cdecl on 32-bit Windows).
 * No call may throw or unwind into the module.
 *
 * Ownership: every pointer passed to the host is valid only during the call.
 * Texts are NUL-terminated and passed by value: the host copies what it keeps.
 * A service writes its text result into the caller's buffer `result` of
 * `room` bytes, always NUL-terminated (at most room - 1 bytes of text), and
 * returns the full length of the result, which may exceed what fitted.
 * Optional option bytes are passed by address: NULL means omitted. Optional
 * texts are NULL when omitted. The module passes every option byte given as 0,
 * "No" and "No" as VARCPTGEN's selectors, and omits O_SLDMSP's third option:
 * they ask for the setting or balance itself.
 *
 * Services: one call asks LEERVSV for "MSP:DEBUGTALVO" and VARCPTGEN for
 * "Msp:DEBUG" of CMP:CONCEPTO, and O_SLDMSP for the loan's balance once; with
 * interest, LEERVSV for "MSP:TpCalcInt" and VARCPTGEN for "MSP:TipInt",
 * "MSP:NPer" and "MSP:Debug" of CMP:CPTO_I; the interest and charge work asks
 * O_SLDMSP again. Every answer is asked afresh; none is kept between calls.
 *
 * Failures: the module tests no result and cannot be unwound: not a service's
 * answer, not RT$INSTANCE's (it must not be NULL), not an append's. A host
 * function that fails returns all the same (a setting's default value or "",
 * a balance), and the host discards that loan's results after the call. One
 * call appends at most 3 queue entries and 6 trace records.
 */
#ifndef TALVO_HOST_ABI_H
#define TALVO_HOST_ABI_H

#include <stdint.h>

#include "talvo/host_records.h"

#if defined(__has_include)
#  if __has_include("talvo/host_names.h")
#    include "talvo/host_names.h"
#  endif
#endif
#ifndef TALVO_RT_INSTANCE_NAME
#  define TALVO_RT_INSTANCE_NAME "RT$INSTANCE"
#  define TALVO_RT_ADD_NAME "RT$ADD"
#  define TALVO_RT_APPEND_NAME "RT$APPEND"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The records' sizes are those of talvo/host_records.h (TALVO_<record>_MIN_SIZE). */
enum {
    /* Room of each of the globals $GLO:ANO and $GLO:MES, NUL included. */
    TALVO_GLO_TEXT_ROOM = 32,
    /* The module reads a setting into a buffer of this many bytes, NUL included;
     * a longer setting text reaches it cut. */
    TALVO_SETTING_TEXT_ROOM = 1024
};

/* A descriptor of a per-thread item or of the queue; its contents are the host's. */
typedef struct talvo_host_item {
    uint32_t id;
} talvo_host_item;

/*
 * Declarations binding a C name to an export name. On ELF the quoted asm label
 * is the symbol itself, unless the build defines TALVO_HOST_NAMES_AT_LINK and
 * renames the C names in its objects (objcopy --redefine-syms). On Windows the import library of each host library
 * maps the C name to the export name, and the host library's .def file exports
 * the item under that name only (the .def files of the package's def/ folder).
 *
 * A host library defines TALVO_BUILDING_KELM, TALVO_BUILDING_PRUZ or
 * TALVO_BUILDING_HOSTRT while it is built: its own items are then declared
 * without dllexport, which would add a second export under the C name, and
 * the other libraries' items stay imports (HOSTRT reads KELM's entry buffer).
 */
#if defined(_WIN32)
#  define TALVO_HOST_NAME(export_name)
#  define TALVO_HOST_IMPORT __declspec(dllimport)
#  ifdef TALVO_BUILDING_KELM
#    define TALVO_KELM_DECL
#  else
#    define TALVO_KELM_DECL TALVO_HOST_IMPORT
#  endif
#  ifdef TALVO_BUILDING_PRUZ
#    define TALVO_PRUZ_DECL
#  else
#    define TALVO_PRUZ_DECL TALVO_HOST_IMPORT
#  endif
#  ifdef TALVO_BUILDING_HOSTRT
#    define TALVO_HOSTRT_DECL
#  else
#    define TALVO_HOSTRT_DECL TALVO_HOST_IMPORT
#  endif
#elif defined(TALVO_HOST_NAMES_AT_LINK)
/* The build gives the C names their export names after compiling
 * (objcopy --redefine-syms, a map of C name and export name a line). */
#  define TALVO_HOST_NAME(export_name)
#  define TALVO_KELM_DECL __attribute__((visibility("default")))
#  define TALVO_PRUZ_DECL __attribute__((visibility("default")))
#  define TALVO_HOSTRT_DECL __attribute__((visibility("default")))
#else
#  define TALVO_HOST_NAME(export_name) __asm__("\"" export_name "\"")
#  define TALVO_KELM_DECL __attribute__((visibility("default")))
#  define TALVO_PRUZ_DECL __attribute__((visibility("default")))
#  define TALVO_HOSTRT_DECL __attribute__((visibility("default")))
#endif

/* ---- KELM: data items ---------------------------------------------------- */

extern TALVO_KELM_DECL const talvo_host_item kelm_msp_record TALVO_HOST_NAME("MSP$MSP:RECORD");
extern TALVO_KELM_DECL const talvo_host_item kelm_cmp_record TALVO_HOST_NAME("CMP$CMP:RECORD");
extern TALVO_KELM_DECL const talvo_host_item kelm_cpr_record TALVO_HOST_NAME("CPR$CPR:RECORD");
extern TALVO_KELM_DECL const talvo_host_item kelm_tnm_record TALVO_HOST_NAME("TNM$TNM:RECORD");
extern TALVO_KELM_DECL const talvo_host_item kelm_rru_record TALVO_HOST_NAME("RRU$RRU:RECORD");
/* The trace file RRU; its instance is what RT$ADD takes. */
extern TALVO_KELM_DECL const talvo_host_item kelm_rru_file TALVO_HOST_NAME("$RRU");
/* The one entry buffer of the result queue: TAB_N:Concepto at 0, TAB_N:Valor at 13. */
extern TALVO_KELM_DECL unsigned char kelm_tab_n_entry[TALVO_TAB_N_MIN_SIZE]
    TALVO_HOST_NAME("$GLO:TAB_N");
/* The result queue itself, for RT$APPEND. */
extern TALVO_KELM_DECL const talvo_host_item kelm_tab_n_queue TALVO_HOST_NAME("TCB$GLO:TAB_N");
extern TALVO_KELM_DECL char kelm_glo_ano[TALVO_GLO_TEXT_ROOM] TALVO_HOST_NAME("$GLO:ANO");
extern TALVO_KELM_DECL char kelm_glo_mes[TALVO_GLO_TEXT_ROOM] TALVO_HOST_NAME("$GLO:MES");

/* ---- HOSTRT: runtime operations ------------------------------------------ */

/* The calling thread's instance of a per-thread item; never NULL for the items above. */
TALVO_HOSTRT_DECL void* hostrt_instance(const talvo_host_item* item) TALVO_HOST_NAME(TALVO_RT_INSTANCE_NAME);
/* Appends the calling thread's RRU:RECORD as a new record of this trace file instance. */
TALVO_HOSTRT_DECL void hostrt_add(void* file_instance) TALVO_HOST_NAME(TALVO_RT_ADD_NAME);
/* Appends a copy of the entry buffer $GLO:TAB_N at the end of the queue. */
TALVO_HOSTRT_DECL void hostrt_append(const talvo_host_item* queue) TALVO_HOST_NAME(TALVO_RT_APPEND_NAME);

/* ---- PRUZ: services ------------------------------------------------------ */

/* A system-wide setting: name, then option, description, kind of value,
 * default value and two further texts, all optional. A setting the host does
 * not know answers default_value ("" would not be read as the default). */
TALVO_PRUZ_DECL uint32_t pruz_leervsv(char* result, uint32_t room, const char* name,
                                      const uint8_t* option, const char* description,
                                      const char* kind, const char* default_value,
                                      const char* text1, const char* text2)
    TALVO_HOST_NAME("LEERVSV");

/* A setting of one payroll concept: concept code, two selector texts, name,
 * optional option. A setting the host does not know answers "" (read as 0). */
TALVO_PRUZ_DECL uint32_t pruz_varcptgen(char* result, uint32_t room, const char* concept_code,
                                        const char* selector1, const char* selector2,
                                        const char* name, const uint8_t* option)
    TALVO_HOST_NAME("VARCPTGEN");

/* The balance of a loan under a concept; three optional option bytes. */
TALVO_PRUZ_DECL double pruz_o_sldmsp(const char* loan, const char* concept_code, const uint8_t* option1,
                                     const uint8_t* option2, const uint8_t* option3)
    TALVO_HOST_NAME("O_SLDMSP");

#ifdef __cplusplus
}
#endif

#endif /* TALVO_HOST_ABI_H */
