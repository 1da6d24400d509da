// Fuzz target: one call of TALVO on whatever bytes the host holds.
//
// The harness is the host: it defines every item of the host ABI itself
// (records, trace file, queue, globals, runtime and services) instead of
// linking the stand-in libraries, so that each record can sit between
// poisoned guard bytes, every service answer and balance comes straight from
// the input (NaN and infinities included), and every call the module makes
// is checked against the ABI as it happens.
//
// Input, in this order; whatever is missing is zero bytes:
//   MSP:RECORD, CMP:RECORD, CPR:RECORD, TNM:RECORD   record buffers
//   entry buffer of GLO:TAB_N, GLO:ANO, GLO:MES      shared items
//   3 x 8 bytes                                      O_SLDMSP answers, in call order
//   6 x (2-byte little-endian length, text)          setting answers, by name (kSettings)
//   the rest                                         RRU:RECORD
//
// After the call it checks that:
//   - no byte outside the fields the module may write changed, in any
//     buffer, and no guard byte was touched (ASan catches reads of them);
//   - MSP:Per_I changed only from 0, MSP:F_Ult_Int only from no date, and
//     then to a stored calendar date or to no date;
//   - at most 3 entries were appended, each with a finite TAB_N:Valor > 0, a
//     TAB_N:Concepto of at most 4 characters, and bytes 5 to 12 as they were;
//   - at most 6 trace records were appended, each 1500 characters with no NUL;
//   - the services were called with the ABI's arguments, LEERVSV 1 or 2
//     times, VARCPTGEN 1 or 4 times (2 and 4 together: the interest routine
//     ran), O_SLDMSP 1 to 3 times.
//
// Run: scripts/fuzz module SECONDS (see there for longer runs).
#include <sanitizer/asan_interface.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/dates.h"
#include "core/records.h"
#include "module_input.h"
#include "talvo/host_abi.h"
#include "talvo/talvo.h"

// The data items are the stand-in's own (standin/libs/kelm.cpp, compiled in).

namespace {

using namespace talvo;
using talvo::fuzz::kSettings;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "module fuzz: %s\n", what);
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

// A buffer between two guard zones that ASan reports on any access.
template <std::size_t Size>
struct Guarded {
    static constexpr std::size_t kGuard = 32;
    alignas(8) unsigned char before[kGuard];
    unsigned char bytes[Size];
    unsigned char after[kGuard];

    void arm() {
        std::memset(before, 0xA5, kGuard);
        std::memset(after, 0x5A, kGuard);
        ASAN_POISON_MEMORY_REGION(before, kGuard);
        ASAN_POISON_MEMORY_REGION(after, kGuard);
    }
    void disarm_and_check() {
        ASAN_UNPOISON_MEMORY_REGION(before, kGuard);
        ASAN_UNPOISON_MEMORY_REGION(after, kGuard);
        for (std::size_t i = 0; i < kGuard; ++i) {
            check(before[i] == 0xA5 && after[i] == 0x5A, "a guard byte changed");
        }
    }
};

struct Host {
    Guarded<TALVO_MSP_RECORD_MIN_SIZE> loan;
    Guarded<TALVO_CMP_RECORD_MIN_SIZE> concept_record;
    Guarded<TALVO_CPR_RECORD_MIN_SIZE> period;
    Guarded<TALVO_TNM_RECORD_MIN_SIZE> payroll_type;
    Guarded<TALVO_RRU_RECORD_MIN_SIZE> trace_record;
    unsigned char trace_file = 0;  // its address is the trace file instance

    std::array<double, fuzz::kBalances> balances{};
    std::array<std::string_view, std::size(kSettings)> answers{};

    unsigned char entry_before[TALVO_TAB_N_MIN_SIZE] = {};
    int appended = 0;
    int traced = 0;
    int leervsv = 0;
    int varcptgen = 0;
    int o_sldmsp = 0;
};

Host* g_host = nullptr;

Host& host() {
    check(g_host != nullptr, "host item used outside the call");
    return *g_host;
}

// The text of a field as the module passes it: up to its NUL or its room's end.
template <records::RecordId R, records::Access A>
std::string_view field_text(const unsigned char* record, records::TextField<R, A> field) {
    return records::get(records::ConstHostView<R>{record}, field);
}

bool is_no_date_or_calendar_date(records::StoredDate date) {
    return date == records::StoredDate{} || dates::day_number(date) > 0;
}

// Whether a byte of the buffer changed outside the [from, to) ranges that may change.
bool changed_outside(const unsigned char* now, const unsigned char* was, std::size_t size,
                     std::initializer_list<std::pair<std::size_t, std::size_t>> writable) {
    for (std::size_t i = 0; i < size; ++i) {
        bool may_change = false;
        for (const auto& [from, to] : writable) may_change = may_change || (i >= from && i < to);
        if (!may_change && now[i] != was[i]) return true;
    }
    return false;
}

std::uint32_t answer(char* result, std::uint32_t room, const char* name) {
    check(result != nullptr && room == TALVO_SETTING_TEXT_ROOM, "setting buffer of wrong room");
    check(name != nullptr, "setting without a name");
    for (std::size_t i = 0; i < std::size(kSettings); ++i) {
        if (std::strcmp(kSettings[i].name, name) != 0) continue;
        const std::string_view text = host().answers[i];
        const std::size_t n = text.size() < room ? text.size() : room - 1u;
        std::memcpy(result, text.data(), n);
        result[n] = '\0';
        return static_cast<std::uint32_t>(text.size());
    }
    fail("a setting of an unknown name was asked");
}

bool is_zero_option(const std::uint8_t* option) {
    return option != nullptr && *option == 0;
}

}  // namespace

extern "C" {

void* hostrt_instance(const talvo_host_item* item) {
    Host& h = host();
    if (item == &kelm_msp_record) return h.loan.bytes;
    if (item == &kelm_cmp_record) return h.concept_record.bytes;
    if (item == &kelm_cpr_record) return h.period.bytes;
    if (item == &kelm_tnm_record) return h.payroll_type.bytes;
    if (item == &kelm_rru_record) return h.trace_record.bytes;
    if (item == &kelm_rru_file) return &h.trace_file;
    fail("instance of an item that is not per thread");
}

void hostrt_add(void* file_instance) {
    Host& h = host();
    check(file_instance == &h.trace_file, "trace record added to another file");
    check(++h.traced <= 6, "more than 6 trace records");
    const unsigned char* line = h.trace_record.bytes;
    check(std::memchr(line, '\0', TALVO_RRU_RECORD_MIN_SIZE) == nullptr,
          "trace record is not 1500 characters");
    // NULs again, so that a record the next line does not fill wholly shows.
    std::memset(h.trace_record.bytes, 0, TALVO_RRU_RECORD_MIN_SIZE);
}

void hostrt_append(const talvo_host_item* queue) {
    Host& h = host();
    check(queue == &kelm_tab_n_queue, "entry appended to another queue");
    check(++h.appended <= 3, "more than 3 queue entries");
    const double valor = records::get(
        records::ConstHostView<records::RecordId::Entry>{kelm_tab_n_entry}, records::TAB_N_Valor);
    check(std::isfinite(valor) && valor > 0, "posted amount is not finite and > 0");
    check(std::memchr(kelm_tab_n_entry, '\0', 5) != nullptr, "concept code of over 4 characters");
    check(std::memcmp(kelm_tab_n_entry + 5, h.entry_before + 5, 8) == 0,
          "entry bytes 5 to 12 changed");
}

std::uint32_t pruz_leervsv(char* result, std::uint32_t room, const char* name,
                           const std::uint8_t* option, const char* description, const char* kind,
                           const char* default_value, const char* text1, const char* text2) {
    Host& h = host();
    check(++h.leervsv <= 2, "LEERVSV called more than twice");
    check(is_zero_option(option) && description != nullptr && kind != nullptr &&
              default_value != nullptr && text1 == nullptr && text2 == nullptr,
          "LEERVSV arguments");
    return answer(result, room, name);
}

std::uint32_t pruz_varcptgen(char* result, std::uint32_t room, const char* concept_code,
                             const char* selector1, const char* selector2, const char* name,
                             const std::uint8_t* option) {
    Host& h = host();
    check(++h.varcptgen <= 4, "VARCPTGEN called more than 4 times");
    check(concept_code != nullptr && selector1 != nullptr && selector2 != nullptr &&
              std::strcmp(selector1, "No") == 0 && std::strcmp(selector2, "No") == 0 &&
              is_zero_option(option),
          "VARCPTGEN arguments");
    const auto code_field = h.varcptgen == 1 ? records::CMP_CONCEPTO : records::CMP_CPTO_I;
    check(concept_code == field_text(h.concept_record.bytes, code_field),
          "VARCPTGEN asked for another concept");
    return answer(result, room, name);
}

double pruz_o_sldmsp(const char* loan, const char* concept_code, const std::uint8_t* option1,
                     const std::uint8_t* option2, const std::uint8_t* option3) {
    Host& h = host();
    check(++h.o_sldmsp <= 3, "O_SLDMSP called more than 3 times");
    check(loan != nullptr && concept_code != nullptr && is_zero_option(option1) &&
              is_zero_option(option2) && option3 == nullptr,
          "O_SLDMSP arguments");
    check(loan == field_text(h.loan.bytes, records::MSP_PRESTAMO) &&
              concept_code == field_text(h.concept_record.bytes, records::CMP_CONCEPTO),
          "O_SLDMSP asked for another loan or concept");
    return h.balances[static_cast<std::size_t>(h.o_sldmsp - 1)];
}

int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Host h;  // large: kept off the stack
    h = Host{};
    fuzz::ModuleInput in{data, size};
    in.fill(h.loan.bytes, sizeof h.loan.bytes);
    in.fill(h.concept_record.bytes, sizeof h.concept_record.bytes);
    in.fill(h.period.bytes, sizeof h.period.bytes);
    in.fill(h.payroll_type.bytes, sizeof h.payroll_type.bytes);
    in.fill(kelm_tab_n_entry, sizeof kelm_tab_n_entry);
    in.fill(kelm_glo_ano, sizeof kelm_glo_ano);
    in.fill(kelm_glo_mes, sizeof kelm_glo_mes);
    for (double& balance : h.balances) in.fill(&balance, sizeof balance);
    for (std::string_view& text : h.answers) text = in.text();
    in.fill(h.trace_record.bytes, sizeof h.trace_record.bytes);

    Host was = h;
    const auto ano_was = std::to_array(kelm_glo_ano);
    const auto mes_was = std::to_array(kelm_glo_mes);
    std::memcpy(h.entry_before, kelm_tab_n_entry, sizeof kelm_tab_n_entry);
    h.loan.arm();
    h.concept_record.arm();
    h.period.arm();
    h.payroll_type.arm();
    h.trace_record.arm();

    g_host = &h;
    TALVO();
    g_host = nullptr;

    h.loan.disarm_and_check();
    h.concept_record.disarm_and_check();
    h.period.disarm_and_check();
    h.payroll_type.disarm_and_check();
    h.trace_record.disarm_and_check();

    using records::MSP_F_Ult_Int;
    using records::MSP_Per_I;
    check(!changed_outside(h.loan.bytes, was.loan.bytes, TALVO_MSP_RECORD_MIN_SIZE,
                           {{MSP_Per_I.offset, MSP_Per_I.offset + 4u},
                            {MSP_F_Ult_Int.offset, MSP_F_Ult_Int.offset + 4u}}),
          "MSP:RECORD changed outside MSP:Per_I and MSP:F_Ult_Int");
    check(std::memcmp(h.concept_record.bytes, was.concept_record.bytes,
                      TALVO_CMP_RECORD_MIN_SIZE) == 0,
          "CMP:RECORD changed");
    check(std::memcmp(h.period.bytes, was.period.bytes, TALVO_CPR_RECORD_MIN_SIZE) == 0,
          "CPR:RECORD changed");
    check(std::memcmp(h.payroll_type.bytes, was.payroll_type.bytes, TALVO_TNM_RECORD_MIN_SIZE) == 0,
          "TNM:RECORD changed");
    check(!changed_outside(kelm_tab_n_entry, h.entry_before, TALVO_TAB_N_MIN_SIZE,
                           {{0, 5}, {13, 21}}),
          "entry buffer changed outside TAB_N:Concepto and TAB_N:Valor");
    check(std::memcmp(kelm_glo_ano, ano_was.data(), sizeof kelm_glo_ano) == 0 &&
              std::memcmp(kelm_glo_mes, mes_was.data(), sizeof kelm_glo_mes) == 0,
          "a global changed");

    const records::ConstHostView<records::RecordId::Loan> loan_now{h.loan.bytes};
    const records::ConstHostView<records::RecordId::Loan> loan_was{was.loan.bytes};
    const std::int32_t per_i = records::get(loan_now, MSP_Per_I);
    check(per_i == records::get(loan_was, MSP_Per_I) || records::get(loan_was, MSP_Per_I) == 0,
          "MSP:Per_I changed although it was not 0");
    const records::StoredDate last = records::get(loan_now, MSP_F_Ult_Int);
    const records::StoredDate last_was = records::get(loan_was, MSP_F_Ult_Int);
    check(
        last == last_was || (dates::day_number(last_was) <= 0 && is_no_date_or_calendar_date(last)),
        "MSP:F_Ult_Int changed although it held a date, or not to a date");

    check(h.leervsv >= 1 && h.varcptgen >= 1 && h.o_sldmsp >= 1, "a service of every call missing");
    check((h.leervsv == 2) == (h.varcptgen == 4) && (h.varcptgen == 1 || h.varcptgen == 4),
          "interest settings read only in part");
    return 0;
}

}  // extern "C"
