/*
 * The TALVO module: one exported procedure.
 *
 * The host positions its record buffers on a loan, its concept, the period and
 * the payroll type, sets $GLO:ANO and $GLO:MES, and calls TALVO. Exported as
 * "TALVO" from libtalvo.so and as "TALVO@F" from TALVO.dll. It takes no
 * arguments, returns nothing, keeps no state between calls and never lets an
 * exception escape. It computes under round to nearest with every exception
 * masked, whatever the caller's floating-point settings, and gives those back
 * as it found them.
 *
 * Threads: calls may run on many threads; two calls may not post at once
 * (see host_abi.h).
 */
#ifndef TALVO_TALVO_H
#define TALVO_TALVO_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  define TALVO_API
#else
#  define TALVO_API __attribute__((visibility("default")))
#endif

TALVO_API void TALVO(void);

/* The procedure's type, for hosts that look it up by name. */
typedef void (*talvo_procedure)(void);

#ifdef __cplusplus
}
#endif

#endif /* TALVO_TALVO_H */
