/* The public headers compiled as C99: a C host includes exactly these. */
#include "talvo/host_abi.h"
#include "talvo/host_records.h"
#include "talvo/talvo.h"

int talvo_c_layouts_field_count(void);

int talvo_c_layouts_field_count(void) {
    int count = 0;
#define TALVO_COUNT(record, field, offset, width, kind, access) \
    (void)(record), (void)(field),                              \
        count += (offset) >= 0 && (width) > 0 && (kind) > 0 && (access) > 0;
    TALVO_HOST_FIELDS(TALVO_COUNT)
#undef TALVO_COUNT
    return count;
}
