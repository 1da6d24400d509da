// A stand-in host source reaching for the module's own headers, built with
// the include folders of a stand-in library: the shared core compiles, each
// module header does not (check.cmake).
#include "standin/run_data.h"

#ifdef TALVO_RIGHT
#include "core/real_text.h"
#elif TALVO_CASE == 1
#include "calc/decimal.h"
#elif TALVO_CASE == 2
#include "host/binding.h"
#endif
