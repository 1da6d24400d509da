// KELM, the host's data library: the descriptors of the per-thread items, the
// queue's descriptor, and the items that exist once per process. The
// descriptors only name their item; HOSTRT holds each thread's instance.
#include "talvo/host_abi.h"

extern "C" {

const talvo_host_item kelm_msp_record{1};
const talvo_host_item kelm_cmp_record{2};
const talvo_host_item kelm_cpr_record{3};
const talvo_host_item kelm_tnm_record{4};
const talvo_host_item kelm_rru_record{5};
const talvo_host_item kelm_rru_file{6};
const talvo_host_item kelm_tab_n_queue{7};

unsigned char kelm_tab_n_entry[TALVO_TAB_N_MIN_SIZE] = {};
char kelm_glo_ano[TALVO_GLO_TEXT_ROOM] = {};
char kelm_glo_mes[TALVO_GLO_TEXT_ROOM] = {};

}  // extern "C"
