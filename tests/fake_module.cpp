// A stand-in for the module in the command-line tests: a TALVO that uses the
// host ABI as the module does, with a rule simple enough to check by hand.
// It reads MSP:DEBUGTALVO and traces one line when it is "1", asks the loan's
// balance, posts MSP:Cuota under CMP:CONCEPTO when it is above 0 (one more
// when traced, for a loan whose number ends in "-T": a module whose tracing
// changes what it posts), and fills in MSP:Per_I with 30 when it is 0.
#include <cstring>
#include <string>

#include "core/records.h"
#include "talvo/host_abi.h"
#include "talvo/talvo.h"

namespace {

unsigned char* instance(const talvo_host_item& item) {
    return static_cast<unsigned char*>(hostrt_instance(&item));
}

}  // namespace

extern "C" TALVO_API void TALVO(void) {
    using namespace talvo::records;
    const HostView<RecordId::Loan> msp{instance(kelm_msp_record)};
    const HostView<RecordId::Concept> cmp{instance(kelm_cmp_record)};
    const HostView<RecordId::Entry> entry{kelm_tab_n_entry};
    const std::string prestamo{get(msp, MSP_PRESTAMO)};
    const std::string code{get(cmp, CMP_CONCEPTO)};

    const std::uint8_t zero = 0;
    char debug[8];
    pruz_leervsv(debug, sizeof debug, "MSP:DEBUGTALVO", &zero, "Visualiza proceso TALVO",
                 "Numerica", "0", nullptr, nullptr);
    const bool traced = std::string{debug} == "1";
    if (traced) {
        const std::string line =
            " FAKE " + prestamo + " EMPLEADO " + std::string{get(msp, MSP_EMPLEADO)};
        unsigned char* record = instance(kelm_rru_record);
        std::memset(record, ' ', TALVO_RRU_RECORD_MIN_SIZE);
        std::memcpy(record, line.data(),
                    std::min<std::size_t>(line.size(), TALVO_RRU_RECORD_MIN_SIZE));
        hostrt_add(hostrt_instance(&kelm_rru_file));
    }
    pruz_o_sldmsp(prestamo.c_str(), code.c_str(), &zero, &zero, nullptr);
    const bool posts_otherwise = prestamo.ends_with("-T") && traced;
    const double cuota = get(msp, MSP_Cuota) + (posts_otherwise ? 1 : 0);
    if (!code.empty() && cuota > 0) {
        set(entry, TAB_N_Concepto, std::string_view{code}.substr(0, 4));
        set(entry, TAB_N_Valor, cuota);
        hostrt_append(&kelm_tab_n_queue);
    }
    if (get(msp, MSP_Per_I) == 0) set(msp, MSP_Per_I, 30);
}
