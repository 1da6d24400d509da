/*
 * The stand-in host's own control of its runtime library HOSTRT: what the
 * driver binds before it calls the module, so that the runtime operations and
 * services the module uses reach the driver's data.
 *
 * Plain C across the library boundary: function pointers and a context
 * pointer, no C++ objects, and no callback may throw or unwind into the
 * libraries. Every callback runs on the thread that made the module's call.
 */
#ifndef TALVO_STANDIN_HOSTRT_CONTROL_H
#define TALVO_STANDIN_HOSTRT_CONTROL_H

#include <stdint.h>

/* On Windows HOSTRT.dll exports these by its .def file, under their C names. */
#if defined(_WIN32)
#ifdef TALVO_BUILDING_HOSTRT
#define HOSTRT_CONTROL_API
#else
#define HOSTRT_CONTROL_API __declspec(dllimport)
#endif
#else
#define HOSTRT_CONTROL_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A text answered by a service: `size` bytes at `data`, valid until the
 * callback is called again on the same thread. PRUZ copies it into the
 * caller's buffer, cut to the room, and returns `size`. */
typedef struct hostrt_text {
    const char* data;
    uint32_t size;
} hostrt_text;

/* The answers behind PRUZ's three services; the parameters are those of the
 * services (talvo/host_abi.h) without the result buffer. */
typedef struct hostrt_services {
    hostrt_text (*leervsv)(void* context, const char* name, const uint8_t* option,
                           const char* description, const char* kind, const char* default_value,
                           const char* text1, const char* text2);
    hostrt_text (*varcptgen)(void* context, const char* concept_code, const char* selector1,
                             const char* selector2, const char* name, const uint8_t* option);
    double (*o_sldmsp)(void* context, const char* loan, const char* concept_code,
                       const uint8_t* option1, const uint8_t* option2, const uint8_t* option3);
} hostrt_services;

/* Binds the services for calls made on the calling thread; NULL unbinds. The
 * table and context must stay valid until they are unbound. Unbound, LEERVSV
 * answers its default value, VARCPTGEN the empty text and O_SLDMSP 0. */
HOSTRT_CONTROL_API void hostrt_set_services(const hostrt_services* services, void* context);

/* The calling thread's bound services, for PRUZ; `*services` is NULL when none. */
HOSTRT_CONTROL_API void hostrt_thread_services(const hostrt_services** services, void** context);

/* Receives every record RT$ADD appends to the calling thread's trace file:
 * the whole RRU:RECORD, `size` bytes. */
typedef void (*hostrt_trace_sink)(void* context, const unsigned char* record, uint32_t size);

/* Opens the calling thread's instance of the trace file RRU onto a sink; NULL
 * closes it, after which RT$ADD drops its records. */
HOSTRT_CONTROL_API void hostrt_open_trace(hostrt_trace_sink sink, void* context);

/* Receives every entry RT$APPEND adds to GLO:TAB_N: a copy of the entry
 * buffer, `size` bytes. Calls are serialised, whatever thread appends. */
typedef void (*hostrt_queue_sink)(void* context, const unsigned char* entry, uint32_t size);

/* Sets the one sink of the result queue for the whole process; NULL drops entries. */
HOSTRT_CONTROL_API void hostrt_set_queue_sink(hostrt_queue_sink sink, void* context);

#ifdef __cplusplus
}
#endif

#endif /* TALVO_STANDIN_HOSTRT_CONTROL_H */
