// A procedure that does nothing, loaded and called exactly as the module is:
// the baseline whose cost the module's own is measured against.
#include "talvo/talvo.h"

extern "C" TALVO_API void TALVO(void) {}
