// Host record layouts, written once as data.
//
// Every field the module touches is listed here with its offset, width and
// type; the module and the stand-in host both read and write records only
// through these tables. Records are raw byte buffers: byte-packed,
// little-endian, reals at any offset. A text's room is the number of bytes
// from its start to the next listed field; a text ends at its first NUL or,
// when its room holds none, at the room's end, and nothing is ever read or
// written past the room.
//
// Names map one way: the host's `MSP:Cuota` is the field handle `MSP_Cuota`.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "talvo/host_abi.h"

namespace talvo::records {

static_assert(std::endian::native == std::endian::little,
              "the record layouts are little-endian and read in place");

enum class FieldKind : std::uint8_t { Text, Real, Integer, Date };
enum class Access : std::uint8_t { Read, ReadWrite, Write };

struct FieldSpec {
    std::string_view name;  // the host's name, e.g. "MSP:Cuota"
    std::uint16_t offset;
    std::uint16_t width;  // room of a text; 8 for a real; 4 for an integer or a date
    FieldKind kind;
    Access access;
};

struct RecordSpec {
    std::string_view name;  // e.g. "MSP:RECORD"
    std::span<const FieldSpec> fields;
    std::uint16_t size;  // the stand-in host's size; the module never relies on it
};

using enum FieldKind;
using enum Access;

inline constexpr FieldSpec kLoanFields[] = {
    {"MSP:EMPLEADO", 0, 21, Text, Read},
    {"MSP:PRESTAMO", 21, 57, Text, Read},
    {"MSP:F_Prestamo", 78, 4, Date, Read},
    {"MSP:Vlr_Base", 82, 8, Real, Read},
    {"MSP:MONTO_T", 90, 8, Real, Read},
    {"MSP:ACUM_PAG", 98, 8, Real, Read},
    {"MSP:Pag_Interes", 127, 2, Text, Read},
    {"MSP:I", 129, 8, Real, Read},
    {"MSP:Per_I", 145, 4, Integer, ReadWrite},
    {"MSP:F_Ult_Int", 161, 4, Date, ReadWrite},
    {"MSP:Cuota", 167, 8, Real, Read},
    {"MSP:Prc_Cargo", 175, 8, Real, Read},
    // Only its first character matters; the stand-in host gives it 20.
    {"MSP:Tipo_Ano", 185, 21, Text, Read},
};

inline constexpr FieldSpec kConceptFields[] = {
    {"CMP:CONCEPTO", 36, 10, Text, Read},  {"CMP:CPTO_I", 46, 5, Text, Read},
    {"CMP:Vlr_I_Exc", 51, 8, Real, Read},  {"CMP:CPTO_C", 69, 13, Text, Read},
    {"CMP:Vlr_Minimo", 82, 8, Real, Read},
};

inline constexpr FieldSpec kPeriodFields[] = {
    {"CPR:F_Ini", 203, 4, Date, Read},
    {"CPR:F_Fin", 207, 4, Date, Read},
};

inline constexpr FieldSpec kPayrollTypeFields[] = {
    {"TNM:Fct_Den", 36, 8, Real, Read},
    {"TNM:Fct_Num", 44, 8, Real, Read},
    {"TNM:Dias", 52, 8, Real, Read},
};

inline constexpr FieldSpec kTraceFields[] = {
    {"RRU:Linea", 0, 1500, Text, Write},
};

inline constexpr FieldSpec kEntryFields[] = {
    {"TAB_N:Concepto", 0, 5, Text, Write},
    {"TAB_N:Valor", 13, 8, Real, Write},
};

inline constexpr RecordSpec kLoanRecord{"MSP:RECORD", kLoanFields, TALVO_MSP_RECORD_SIZE};
inline constexpr RecordSpec kConceptRecord{"CMP:RECORD", kConceptFields, TALVO_CMP_RECORD_SIZE};
inline constexpr RecordSpec kPeriodRecord{"CPR:RECORD", kPeriodFields, TALVO_CPR_RECORD_SIZE};
inline constexpr RecordSpec kPayrollTypeRecord{"TNM:RECORD", kPayrollTypeFields,
                                               TALVO_TNM_RECORD_SIZE};
inline constexpr RecordSpec kTraceRecord{"RRU:RECORD", kTraceFields, TALVO_RRU_RECORD_SIZE};
inline constexpr RecordSpec kEntryRecord{"TAB_N", kEntryFields, TALVO_TAB_N_ENTRY_SIZE};

inline constexpr RecordSpec kAllRecords[] = {kLoanRecord,        kConceptRecord, kPeriodRecord,
                                             kPayrollTypeRecord, kTraceRecord,   kEntryRecord};

// Typed handles, derived from the tables at compile time.
struct TextField {
    std::uint16_t offset;
    std::uint16_t room;
};
struct RealField {
    std::uint16_t offset;
};
struct IntegerField {
    std::uint16_t offset;
};
struct DateField {
    std::uint16_t offset;
};

consteval FieldSpec find_field(const RecordSpec& record, std::string_view name) {
    for (const FieldSpec& field : record.fields) {
        if (field.name == name) {
            if (field.offset + field.width > record.size) throw "field lies outside its record";
            return field;
        }
    }
    throw "no such field in the record layout";
}

consteval FieldSpec find_field(const RecordSpec& record, std::string_view name, FieldKind kind) {
    const FieldSpec field = find_field(record, name);
    if (field.kind != kind) throw "field is of another kind";
    return field;
}

consteval TextField text_field(const RecordSpec& r, std::string_view n) {
    const FieldSpec f = find_field(r, n, Text);
    return {f.offset, f.width};
}
consteval RealField real_field(const RecordSpec& r, std::string_view n) {
    return {find_field(r, n, Real).offset};
}
consteval IntegerField integer_field(const RecordSpec& r, std::string_view n) {
    return {find_field(r, n, Integer).offset};
}
consteval DateField date_field(const RecordSpec& r, std::string_view n) {
    return {find_field(r, n, Date).offset};
}

inline constexpr TextField MSP_EMPLEADO = text_field(kLoanRecord, "MSP:EMPLEADO");
inline constexpr TextField MSP_PRESTAMO = text_field(kLoanRecord, "MSP:PRESTAMO");
inline constexpr DateField MSP_F_Prestamo = date_field(kLoanRecord, "MSP:F_Prestamo");
inline constexpr RealField MSP_Vlr_Base = real_field(kLoanRecord, "MSP:Vlr_Base");
inline constexpr RealField MSP_MONTO_T = real_field(kLoanRecord, "MSP:MONTO_T");
inline constexpr RealField MSP_ACUM_PAG = real_field(kLoanRecord, "MSP:ACUM_PAG");
inline constexpr TextField MSP_Pag_Interes = text_field(kLoanRecord, "MSP:Pag_Interes");
inline constexpr RealField MSP_I = real_field(kLoanRecord, "MSP:I");
inline constexpr IntegerField MSP_Per_I = integer_field(kLoanRecord, "MSP:Per_I");
inline constexpr DateField MSP_F_Ult_Int = date_field(kLoanRecord, "MSP:F_Ult_Int");
inline constexpr RealField MSP_Cuota = real_field(kLoanRecord, "MSP:Cuota");
inline constexpr RealField MSP_Prc_Cargo = real_field(kLoanRecord, "MSP:Prc_Cargo");
inline constexpr TextField MSP_Tipo_Ano = text_field(kLoanRecord, "MSP:Tipo_Ano");

inline constexpr TextField CMP_CONCEPTO = text_field(kConceptRecord, "CMP:CONCEPTO");
inline constexpr TextField CMP_CPTO_I = text_field(kConceptRecord, "CMP:CPTO_I");
inline constexpr RealField CMP_Vlr_I_Exc = real_field(kConceptRecord, "CMP:Vlr_I_Exc");
inline constexpr TextField CMP_CPTO_C = text_field(kConceptRecord, "CMP:CPTO_C");
inline constexpr RealField CMP_Vlr_Minimo = real_field(kConceptRecord, "CMP:Vlr_Minimo");

inline constexpr DateField CPR_F_Ini = date_field(kPeriodRecord, "CPR:F_Ini");
inline constexpr DateField CPR_F_Fin = date_field(kPeriodRecord, "CPR:F_Fin");

inline constexpr RealField TNM_Fct_Den = real_field(kPayrollTypeRecord, "TNM:Fct_Den");
inline constexpr RealField TNM_Fct_Num = real_field(kPayrollTypeRecord, "TNM:Fct_Num");
inline constexpr RealField TNM_Dias = real_field(kPayrollTypeRecord, "TNM:Dias");

inline constexpr TextField RRU_Linea = text_field(kTraceRecord, "RRU:Linea");

inline constexpr TextField TAB_N_Concepto = text_field(kEntryRecord, "TAB_N:Concepto");
inline constexpr RealField TAB_N_Valor = real_field(kEntryRecord, "TAB_N:Valor");

// A stored date: day, month, 16-bit little-endian year; four zero bytes are no date.
struct StoredDate {
    std::array<unsigned char, 4> bytes{};
    friend bool operator==(const StoredDate&, const StoredDate&) = default;
};

// Field access on raw buffers. Reads and writes stay inside the field.
inline std::string_view get(const unsigned char* record, TextField field) noexcept {
    const auto* start = reinterpret_cast<const char*>(record + field.offset);
    const void* nul = std::memchr(start, '\0', field.room);
    const std::size_t length =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - start) : field.room;
    return {start, length};
}

inline double get(const unsigned char* record, RealField field) noexcept {
    double value;
    std::memcpy(&value, record + field.offset, sizeof value);
    return value;
}

inline std::int32_t get(const unsigned char* record, IntegerField field) noexcept {
    std::int32_t value;
    std::memcpy(&value, record + field.offset, sizeof value);
    return value;
}

inline StoredDate get(const unsigned char* record, DateField field) noexcept {
    StoredDate date;
    std::memcpy(date.bytes.data(), record + field.offset, date.bytes.size());
    return date;
}

// Copies at most room - 1 bytes of `text` and a NUL; returns false when it had to cut.
inline bool set(unsigned char* record, TextField field, std::string_view text) noexcept {
    const std::size_t length = text.size() < field.room ? text.size() : field.room - 1u;
    // An empty view may have no data at all, which memcpy must not be given.
    if (length > 0) std::memcpy(record + field.offset, text.data(), length);
    record[field.offset + length] = '\0';
    return length == text.size();
}

inline void set(unsigned char* record, RealField field, double value) noexcept {
    std::memcpy(record + field.offset, &value, sizeof value);
}

inline void set(unsigned char* record, IntegerField field, std::int32_t value) noexcept {
    std::memcpy(record + field.offset, &value, sizeof value);
}

inline void set(unsigned char* record, DateField field, StoredDate date) noexcept {
    std::memcpy(record + field.offset, date.bytes.data(), date.bytes.size());
}

// The record layout that holds a field of this name, or nullptr.
constexpr const RecordSpec* record_of_prefix(std::string_view prefix) noexcept {
    for (const RecordSpec& record : kAllRecords) {
        if (record.name.substr(0, record.name.find(':')) == prefix) return &record;
    }
    return nullptr;
}

// The field of this name in a layout, or nullptr.
constexpr const FieldSpec* find_field_at_runtime(const RecordSpec& record,
                                                 std::string_view name) noexcept {
    for (const FieldSpec& field : record.fields) {
        if (field.name == name) return &field;
    }
    return nullptr;
}

}  // namespace talvo::records
