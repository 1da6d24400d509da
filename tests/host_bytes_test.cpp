// A call writes no byte of the host's records, entry buffer or globals but the
// fields it writes (MSP:Per_I, MSP:F_Ult_Int, RRU:Linea, the entry's concept
// and amount), whatever the bytes around them hold: every byte the module has
// no field at is filled with a pattern before the call and checked after it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/dates.h"
#include "core/records.h"
#include "standin/libs/hostrt_control.h"
#include "talvo/host_abi.h"
#include "talvo/talvo.h"

namespace talvo::records {
namespace {

constexpr unsigned char kPattern = 0x5A;

// The method code the services answer, read by the services' callbacks.
const char* g_method = "N";

hostrt_text answer(const char* text) {
    return {text, static_cast<std::uint32_t>(std::strlen(text))};
}

hostrt_text system_setting(void*, const char* name, const std::uint8_t*, const char*, const char*,
                           const char*, const char*, const char*) {
    return answer(std::strcmp(name, "MSP:TpCalcInt") == 0 ? g_method : "1");
}

hostrt_text concept_setting(void*, const char*, const char*, const char*, const char* name,
                            const std::uint8_t*) {
    if (std::strcmp(name, "MSP:TipInt") == 0) return answer("A");
    if (std::strcmp(name, "MSP:NPer") == 0) return answer("12");
    return answer("1");  // both trace switches
}

double balance(void*, const char*, const char*, const std::uint8_t*, const std::uint8_t*,
               const std::uint8_t*) {
    return 1000000.0;
}

const hostrt_services kServices{system_setting, concept_setting, balance};

struct Counts {
    int entries = 0;
    int trace_records = 0;
};

void count_entry(void* context, const unsigned char*, std::uint32_t) {
    ++static_cast<Counts*>(context)->entries;
}
void count_trace_record(void* context, const unsigned char*, std::uint32_t) {
    ++static_cast<Counts*>(context)->trace_records;
}

StoredDate date_of(int year, unsigned month, unsigned day) {
    return dates::stored_date(static_cast<std::int32_t>(dates::day_number_of(year, month, day)));
}

// Every byte of the record set to the pattern, then the loan of one payroll
// period that posts interest, principal and charge, with an empty
// MSP:F_Ult_Int and MSP:Per_I, which the day-count method fills in.
void position_records() {
    const RecordSpec* records[] = {&kLoanRecord, &kConceptRecord, &kPeriodRecord,
                                   &kPayrollTypeRecord, &kTraceRecord};
    const talvo_host_item* items[] = {&kelm_msp_record, &kelm_cmp_record, &kelm_cpr_record,
                                      &kelm_tnm_record, &kelm_rru_record};
    for (std::size_t i = 0; i < std::size(items); ++i)
        std::memset(hostrt_instance(items[i]), kPattern, records[i]->size);

    HostView<RecordId::Loan> loan{static_cast<unsigned char*>(hostrt_instance(&kelm_msp_record))};
    set(loan, MSP_EMPLEADO, "E-1");
    set(loan, MSP_PRESTAMO, "P-1");
    set(loan, MSP_F_Prestamo, date_of(2024, 1, 15));
    set(loan, MSP_Vlr_Base, 2000000.0);
    set(loan, MSP_MONTO_T, 3000000.0);
    set(loan, MSP_ACUM_PAG, 0.0);
    set(loan, MSP_Pag_Interes, "A");
    set(loan, MSP_I, 24.0);
    set(loan, MSP_Per_I, 0);
    set(loan, MSP_F_Ult_Int, StoredDate{});
    set(loan, MSP_Cuota, 50000.0);
    set(loan, MSP_Prc_Cargo, 1.5);
    set(loan, MSP_Tipo_Ano, "J");

    HostView<RecordId::Concept> cmp{static_cast<unsigned char*>(hostrt_instance(&kelm_cmp_record))};
    set(cmp, CMP_CONCEPTO, "PRES");
    set(cmp, CMP_CPTO_I, "INT");
    set(cmp, CMP_Vlr_I_Exc, 0.0);
    set(cmp, CMP_CPTO_C, "CARG");
    set(cmp, CMP_Vlr_Minimo, 0.0);

    HostView<RecordId::Period> period{
        static_cast<unsigned char*>(hostrt_instance(&kelm_cpr_record))};
    set(period, CPR_F_Ini, date_of(2024, 3, 1));
    set(period, CPR_F_Fin, date_of(2024, 3, 31));

    HostView<RecordId::PayrollType> type{
        static_cast<unsigned char*>(hostrt_instance(&kelm_tnm_record))};
    set(type, TNM_Fct_Den, 30.0);
    set(type, TNM_Fct_Num, 1.0);
    set(type, TNM_Dias, 30.0);

    std::memset(kelm_tab_n_entry, kPattern, sizeof kelm_tab_n_entry);
    std::memset(kelm_glo_ano, kPattern, sizeof kelm_glo_ano);
    std::memset(kelm_glo_mes, kPattern, sizeof kelm_glo_mes);
    std::memcpy(kelm_glo_ano, "2024", 5);
    std::memcpy(kelm_glo_mes, "03", 3);
}

using Bytes = std::vector<unsigned char>;

Bytes bytes_of(const void* at, std::size_t size) {
    const auto* start = static_cast<const unsigned char*>(at);
    return {start, start + size};
}

// The offsets of `record` that lie in no field the module writes.
std::vector<std::size_t> unwritten_offsets(const RecordSpec& record) {
    std::vector<bool> written(record.size, false);
    for (const FieldSpec& field : record.fields) {
        if (field.access == Access::Read) continue;
        for (std::size_t i = field.offset; i < field.offset + field.width; ++i) written[i] = true;
    }
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < record.size; ++i)
        if (!written[i]) offsets.push_back(i);
    return offsets;
}

TEST(HostBytes, ACallWritesNothingButItsFields) {
    for (const char* method : {"N", "D"}) {
        SCOPED_TRACE(std::string("method ") + method);
        g_method = method;
        Counts counts;
        hostrt_set_services(&kServices, nullptr);
        hostrt_open_trace(count_trace_record, &counts);
        hostrt_set_queue_sink(count_entry, &counts);
        position_records();

        struct Held {
            const RecordSpec* record;
            const void* at;
            Bytes before;
        };
        std::vector<Held> held;
        const std::pair<const RecordSpec*, const void*> places[] = {
            {&kLoanRecord, hostrt_instance(&kelm_msp_record)},
            {&kConceptRecord, hostrt_instance(&kelm_cmp_record)},
            {&kPeriodRecord, hostrt_instance(&kelm_cpr_record)},
            {&kPayrollTypeRecord, hostrt_instance(&kelm_tnm_record)},
            {&kTraceRecord, hostrt_instance(&kelm_rru_record)},
            {&kEntryRecord, kelm_tab_n_entry},
        };
        for (const auto& [record, at] : places)
            held.push_back({record, at, bytes_of(at, record->size)});
        const Bytes ano = bytes_of(kelm_glo_ano, sizeof kelm_glo_ano);
        const Bytes mes = bytes_of(kelm_glo_mes, sizeof kelm_glo_mes);

        TALVO();

        hostrt_set_queue_sink(nullptr, nullptr);
        hostrt_open_trace(nullptr, nullptr);
        hostrt_set_services(nullptr, nullptr);
        // The call did post and trace, so its writes were all made.
        EXPECT_EQ(counts.entries, 3);
        EXPECT_GE(counts.trace_records, 2);
        // The periodic method fills in neither loan field; the day-count
        // method both, as MSP:F_Prestamo and the period's 30 days.
        const HostView<RecordId::Loan> loan{
            static_cast<unsigned char*>(hostrt_instance(&kelm_msp_record))};
        const bool day_count = std::strcmp(method, "D") == 0;
        EXPECT_EQ(get(loan, MSP_Per_I), day_count ? 30 : 0);
        EXPECT_EQ(get(loan, MSP_F_Ult_Int), day_count ? date_of(2024, 1, 15) : StoredDate{});
        for (const Held& h : held) {
            const Bytes after = bytes_of(h.at, h.record->size);
            for (std::size_t i : unwritten_offsets(*h.record))
                EXPECT_EQ(after[i], h.before[i]) << h.record->name << " byte " << i;
        }
        EXPECT_EQ(bytes_of(kelm_glo_ano, sizeof kelm_glo_ano), ano);
        EXPECT_EQ(bytes_of(kelm_glo_mes, sizeof kelm_glo_mes), mes);
    }
}

}  // namespace
}  // namespace talvo::records
