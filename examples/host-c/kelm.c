/*
 * The host's data library: the descriptors of the per-thread records and of
 * the trace file, the one entry buffer and queue of GLO:TAB_N, and the two
 * globals. A descriptor's bytes are the host's own: this host's runtime
 * (hostrt.c) tells the items apart by their addresses only.
 */
#define TALVO_BUILDING_KELM
#include "talvo/host_abi.h"

const talvo_host_item kelm_msp_record = {1};
const talvo_host_item kelm_cmp_record = {2};
const talvo_host_item kelm_cpr_record = {3};
const talvo_host_item kelm_tnm_record = {4};
const talvo_host_item kelm_rru_record = {5};
const talvo_host_item kelm_rru_file = {6};
unsigned char kelm_tab_n_entry[TALVO_TAB_N_MIN_SIZE];
const talvo_host_item kelm_tab_n_queue = {7};
char kelm_glo_ano[TALVO_GLO_TEXT_ROOM];
char kelm_glo_mes[TALVO_GLO_TEXT_ROOM];
