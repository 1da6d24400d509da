// A host runtime for the load test, with RT$ADD or without it (TALVO_WITHOUT_ADD):
// RT$ADD is the one runtime name that a call without tracing never calls.
// The stand-in's own runtime keeps its per-thread items in static TLS, which
// a program that did not link it cannot load.
#include "standin/libs/hostrt_control.h"
#include "talvo/host_abi.h"

extern "C" {

void* hostrt_instance(const talvo_host_item*) {
    return nullptr;
}

#ifndef TALVO_WITHOUT_ADD
void hostrt_add(void*) {}
#endif

void hostrt_append(const talvo_host_item*) {}

void hostrt_thread_services(const hostrt_services** services, void** context) {
    *services = nullptr;
    *context = nullptr;
}

}  // extern "C"
