// Mistakes with records that must not compile. Each case is built twice by
// check.cmake: with TALVO_RIGHT, its correct form, which must compile, and
// without, the mistake, which must not; so a case fails for its mistake alone.
#include "core/records.h"
#include "host/binding.h"

using namespace talvo::records;
namespace host = talvo::host;

void mistake() {
#if TALVO_CASE == 1
    // A loan field read from the concept record.
#ifdef TALVO_RIGHT
    (void)get(host::loan_record(), MSP_Cuota);
#else
    (void)get(host::concept_record(), MSP_Cuota);
#endif
#elif TALVO_CASE == 2
    // A read-only field written by the module.
#ifdef TALVO_RIGHT
    set(host::loan_record(), MSP_Per_I, 30);
#else
    set(host::loan_record(), MSP_Cuota, 0.0);
#endif
#elif TALVO_CASE == 3
    // A write-only field read by the module.
#ifdef TALVO_RIGHT
    set(host::entry_buffer(), TAB_N_Valor, 1.0);
#else
    (void)get(host::entry_buffer(), TAB_N_Valor);
#endif
#elif TALVO_CASE == 4
    // A field of another record in a buffer of the stand-in host.
    RecordBuffer<RecordId::Concept> buffer{};
#ifdef TALVO_RIGHT
    set(buffer, CMP_Vlr_Minimo, 1.0);
#else
    set(buffer, MSP_Cuota, 1.0);
#endif
#elif TALVO_CASE == 5
    // A view of the loan record taken as the concept record.
#ifdef TALVO_RIGHT
    const LoanRecord loan = host::loan_record();
#else
    const ConceptRecord loan = host::loan_record();
#endif
    (void)loan;
#elif TALVO_CASE == 6
    // A handle for a field that its record does not list.
#ifdef TALVO_RIGHT
    constexpr auto handle = field_handle<RecordId::Concept, FieldKind::Real, "CMP:Vlr_Minimo">();
#else
    constexpr auto handle = field_handle<RecordId::Concept, FieldKind::Real, "MSP:Cuota">();
#endif
    (void)handle;
#else
#error "unknown case"
#endif
}
