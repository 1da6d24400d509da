// Host record layouts, written once as data.
//
// Every field the module touches is listed here with its offset, width, type
// and the module's access; the module and the stand-in host both read and
// write records only through these tables. Records are byte buffers: byte-packed,
// little-endian, reals at any offset. A text's room is the number of bytes
// from its start to the next listed field; a text ends at its first NUL or,
// when its room holds none, at the room's end, and nothing is ever read or
// written past the room.
//
// Names map one way: the host's `MSP:Cuota` is the field handle `MSP_Cuota`.
// A handle knows its record and the module's access, both taken from the
// tables at compile time, and is used on a view of that record only:
//
//   LoanRecord loan = host::loan_record();
//   get(loan, MSP_Cuota);            // a real
//   set(loan, MSP_Per_I, 30);        // MSP:Per_I is ReadWrite
//   get(concept_record, MSP_Cuota);  // does not compile: a loan field
//   set(loan, MSP_Cuota, 0);         // does not compile: MSP:Cuota is Read
//
// The module's views (LoanRecord, ConceptRecord, ...) keep to the access the
// table gives; the stand-in host, which fills and reads back the records,
// uses HostView or an owning RecordBuffer, which check the record only.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "core/nul_search.h"
#include "talvo/host_abi.h"

namespace talvo::records {

static_assert(std::endian::native == std::endian::little,
              "the record layouts are little-endian and read in place");

enum class FieldKind : std::uint8_t { Text, Real, Integer, Date };
// What the module may do with a field.
enum class Access : std::uint8_t { Read, ReadWrite, Write };
enum class RecordId : std::uint8_t { Loan, Concept, Period, PayrollType, Trace, Entry };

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

// The layouts live in a scope of their own, where their rows name kinds and
// accesses bare.
struct Layouts {
    using enum FieldKind;
    using enum Access;

    static constexpr FieldSpec kLoanFields[] = {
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
        // Compared with "J" up to its NUL, trailing blanks ignored; room for 20 characters.
        {"MSP:Tipo_Ano", 185, 21, Text, Read},
    };

    static constexpr FieldSpec kConceptFields[] = {
        {"CMP:CONCEPTO", 36, 10, Text, Read},  {"CMP:CPTO_I", 46, 5, Text, Read},
        {"CMP:Vlr_I_Exc", 51, 8, Real, Read},  {"CMP:CPTO_C", 69, 13, Text, Read},
        {"CMP:Vlr_Minimo", 82, 8, Real, Read},
    };

    static constexpr FieldSpec kPeriodFields[] = {
        {"CPR:F_Ini", 203, 4, Date, Read},
        {"CPR:F_Fin", 207, 4, Date, Read},
    };

    static constexpr FieldSpec kPayrollTypeFields[] = {
        {"TNM:Fct_Den", 36, 8, Real, Read},
        {"TNM:Fct_Num", 44, 8, Real, Read},
        {"TNM:Dias", 52, 8, Real, Read},
    };

    static constexpr FieldSpec kTraceFields[] = {
        {"RRU:Linea", 0, 1500, Text, Write},
    };

    static constexpr FieldSpec kEntryFields[] = {
        {"TAB_N:Concepto", 0, 5, Text, Write},
        {"TAB_N:Valor", 13, 8, Real, Write},
    };
};

inline constexpr RecordSpec kLoanRecord{"MSP:RECORD", Layouts::kLoanFields,
                                        TALVO_MSP_RECORD_MIN_SIZE};
inline constexpr RecordSpec kConceptRecord{"CMP:RECORD", Layouts::kConceptFields,
                                           TALVO_CMP_RECORD_MIN_SIZE};
inline constexpr RecordSpec kPeriodRecord{"CPR:RECORD", Layouts::kPeriodFields,
                                          TALVO_CPR_RECORD_MIN_SIZE};
inline constexpr RecordSpec kPayrollTypeRecord{"TNM:RECORD", Layouts::kPayrollTypeFields,
                                               TALVO_TNM_RECORD_MIN_SIZE};
inline constexpr RecordSpec kTraceRecord{"RRU:RECORD", Layouts::kTraceFields,
                                         TALVO_RRU_RECORD_MIN_SIZE};
inline constexpr RecordSpec kEntryRecord{"TAB_N", Layouts::kEntryFields, TALVO_TAB_N_MIN_SIZE};

constexpr const RecordSpec& layout_of(RecordId record) noexcept {
    switch (record) {
        case RecordId::Loan:
            return kLoanRecord;
        case RecordId::Concept:
            return kConceptRecord;
        case RecordId::Period:
            return kPeriodRecord;
        case RecordId::PayrollType:
            return kPayrollTypeRecord;
        case RecordId::Trace:
            return kTraceRecord;
        case RecordId::Entry:
            break;
    }
    return kEntryRecord;
}

inline constexpr RecordSpec kAllRecords[] = {kLoanRecord,        kConceptRecord, kPeriodRecord,
                                             kPayrollTypeRecord, kTraceRecord,   kEntryRecord};

// Typed handles, derived from the tables at compile time: the record and the
// access are part of the type, the place (offset and room) its value.
template <RecordId R, Access A, FieldKind K>
struct Field {
    static constexpr RecordId record = R;
    static constexpr Access access = A;
    static constexpr FieldKind kind = K;
    std::uint16_t offset;
    std::uint16_t room;  // a text's room; 8 for a real; 4 for an integer or a date
};

template <RecordId R, Access A>
using TextField = Field<R, A, FieldKind::Text>;
template <RecordId R, Access A>
using RealField = Field<R, A, FieldKind::Real>;
template <RecordId R, Access A>
using IntegerField = Field<R, A, FieldKind::Integer>;
template <RecordId R, Access A>
using DateField = Field<R, A, FieldKind::Date>;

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

// A field's name as a template argument.
template <std::size_t N>
struct FieldName {
    char text[N]{};
    consteval FieldName(const char (&name)[N]) {  // NOLINT: implicit by design
        for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
    }
    consteval std::string_view view() const { return {text, N - 1}; }
};

template <RecordId R, FieldKind K, FieldName Name>
consteval auto field_handle() {
    constexpr FieldSpec spec = find_field(layout_of(R), Name.view(), K);
    return Field<R, spec.access, K>{spec.offset, spec.width};
}

inline constexpr auto MSP_EMPLEADO =
    field_handle<RecordId::Loan, FieldKind::Text, "MSP:EMPLEADO">();
inline constexpr auto MSP_PRESTAMO =
    field_handle<RecordId::Loan, FieldKind::Text, "MSP:PRESTAMO">();
inline constexpr auto MSP_F_Prestamo =
    field_handle<RecordId::Loan, FieldKind::Date, "MSP:F_Prestamo">();
inline constexpr auto MSP_Vlr_Base =
    field_handle<RecordId::Loan, FieldKind::Real, "MSP:Vlr_Base">();
inline constexpr auto MSP_MONTO_T = field_handle<RecordId::Loan, FieldKind::Real, "MSP:MONTO_T">();
inline constexpr auto MSP_ACUM_PAG =
    field_handle<RecordId::Loan, FieldKind::Real, "MSP:ACUM_PAG">();
inline constexpr auto MSP_Pag_Interes =
    field_handle<RecordId::Loan, FieldKind::Text, "MSP:Pag_Interes">();
inline constexpr auto MSP_I = field_handle<RecordId::Loan, FieldKind::Real, "MSP:I">();
inline constexpr auto MSP_Per_I = field_handle<RecordId::Loan, FieldKind::Integer, "MSP:Per_I">();
inline constexpr auto MSP_F_Ult_Int =
    field_handle<RecordId::Loan, FieldKind::Date, "MSP:F_Ult_Int">();
inline constexpr auto MSP_Cuota = field_handle<RecordId::Loan, FieldKind::Real, "MSP:Cuota">();
inline constexpr auto MSP_Prc_Cargo =
    field_handle<RecordId::Loan, FieldKind::Real, "MSP:Prc_Cargo">();
inline constexpr auto MSP_Tipo_Ano =
    field_handle<RecordId::Loan, FieldKind::Text, "MSP:Tipo_Ano">();

inline constexpr auto CMP_CONCEPTO =
    field_handle<RecordId::Concept, FieldKind::Text, "CMP:CONCEPTO">();
inline constexpr auto CMP_CPTO_I = field_handle<RecordId::Concept, FieldKind::Text, "CMP:CPTO_I">();
inline constexpr auto CMP_Vlr_I_Exc =
    field_handle<RecordId::Concept, FieldKind::Real, "CMP:Vlr_I_Exc">();
inline constexpr auto CMP_CPTO_C = field_handle<RecordId::Concept, FieldKind::Text, "CMP:CPTO_C">();
inline constexpr auto CMP_Vlr_Minimo =
    field_handle<RecordId::Concept, FieldKind::Real, "CMP:Vlr_Minimo">();

inline constexpr auto CPR_F_Ini = field_handle<RecordId::Period, FieldKind::Date, "CPR:F_Ini">();
inline constexpr auto CPR_F_Fin = field_handle<RecordId::Period, FieldKind::Date, "CPR:F_Fin">();

inline constexpr auto TNM_Fct_Den =
    field_handle<RecordId::PayrollType, FieldKind::Real, "TNM:Fct_Den">();
inline constexpr auto TNM_Fct_Num =
    field_handle<RecordId::PayrollType, FieldKind::Real, "TNM:Fct_Num">();
inline constexpr auto TNM_Dias = field_handle<RecordId::PayrollType, FieldKind::Real, "TNM:Dias">();

inline constexpr auto RRU_Linea = field_handle<RecordId::Trace, FieldKind::Text, "RRU:Linea">();

inline constexpr auto TAB_N_Concepto =
    field_handle<RecordId::Entry, FieldKind::Text, "TAB_N:Concepto">();
inline constexpr auto TAB_N_Valor = field_handle<RecordId::Entry, FieldKind::Real, "TAB_N:Valor">();

// A stored date: day, month, 16-bit little-endian year; four zero bytes are no date.
struct StoredDate {
    std::array<unsigned char, 4> bytes{};
    friend bool operator==(const StoredDate&, const StoredDate&) = default;
};

// Reads and writes of one field's bytes; they stay inside the field.
namespace raw {

inline std::string_view get_text(const unsigned char* at, std::size_t room) noexcept {
    const auto* start = reinterpret_cast<const char*>(at);
    return {start, first_nul(start, 0, room)};
}

// Copies at most room - 1 bytes of `text` and a NUL; returns false when it had to cut.
inline bool set_text(unsigned char* at, std::size_t room, std::string_view text) noexcept {
    const std::size_t length = text.size() < room ? text.size() : room - 1u;
    // An empty view may have no data at all, which memcpy must not be given.
    if (length > 0) std::memcpy(at, text.data(), length);
    at[length] = '\0';
    return length == text.size();
}

template <typename Value>
Value get_value(const unsigned char* at) noexcept {
    Value value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <typename Value>
void set_value(unsigned char* at, const Value& value) noexcept {
    std::memcpy(at, &value, sizeof value);
}

}  // namespace raw

// What a field of each kind holds.
template <FieldKind K>
struct ValueOf;
template <>
struct ValueOf<FieldKind::Text> {
    using type = std::string_view;
};
template <>
struct ValueOf<FieldKind::Real> {
    using type = double;
};
template <>
struct ValueOf<FieldKind::Integer> {
    using type = std::int32_t;
};
template <>
struct ValueOf<FieldKind::Date> {
    using type = StoredDate;
};
template <FieldKind K>
using FieldValue = typename ValueOf<K>::type;

// Always inline: a call reads some twenty fields, each of a known room, whose
// search for the NUL then unrolls in place of a call.
template <RecordId R, Access A, FieldKind K>
[[gnu::always_inline]] inline auto get_field(const unsigned char* record,
                                             Field<R, A, K> field) noexcept {
    if constexpr (K == FieldKind::Text) {
        return raw::get_text(record + field.offset, field.room);
    } else if constexpr (K == FieldKind::Date) {
        StoredDate date;
        std::memcpy(date.bytes.data(), record + field.offset, date.bytes.size());
        return date;
    } else {
        return raw::get_value<FieldValue<K>>(record + field.offset);
    }
}

// A text returns false when it had to be cut; the others return nothing.
template <RecordId R, Access A, FieldKind K>
auto set_field(unsigned char* record, Field<R, A, K> field, FieldValue<K> value) noexcept {
    if constexpr (K == FieldKind::Text) {
        return raw::set_text(record + field.offset, field.room, value);
    } else if constexpr (K == FieldKind::Date) {
        std::memcpy(record + field.offset, value.bytes.data(), value.bytes.size());
    } else {
        raw::set_value(record + field.offset, value);
    }
}

// Who uses a view: the module, held to each field's access, or the host,
// which fills every field and reads back every one.
enum class Side : std::uint8_t { Module, Host };

// A record's bytes as one record; `Byte` is const for a host view that only reads.
template <RecordId R, Side S, typename Byte = unsigned char>
class RecordView {
public:
    static constexpr RecordId record = R;
    constexpr explicit RecordView(Byte* bytes) noexcept : bytes_(bytes) {}
    constexpr Byte* bytes() const noexcept { return bytes_; }

private:
    Byte* bytes_;
};

// The module's views, as the binding hands them out.
using LoanRecord = RecordView<RecordId::Loan, Side::Module>;
using ConceptRecord = RecordView<RecordId::Concept, Side::Module>;
using PeriodRecord = RecordView<RecordId::Period, Side::Module>;
using PayrollTypeRecord = RecordView<RecordId::PayrollType, Side::Module>;
using TraceRecord = RecordView<RecordId::Trace, Side::Module>;
using EntryRecord = RecordView<RecordId::Entry, Side::Module>;

// The host's views of bytes it holds elsewhere (this thread's instances, the
// entry buffer).
template <RecordId R>
using HostView = RecordView<R, Side::Host>;
template <RecordId R>
using ConstHostView = RecordView<R, Side::Host, const unsigned char>;

template <RecordId R, Side S, typename Byte, Access A, FieldKind K>
requires(S == Side::Host || A != Access::Write) auto get(RecordView<R, S, Byte> record,
                                                         Field<R, A, K> field) noexcept {
    return get_field(record.bytes(), field);
}

template <RecordId R, Side S, typename Byte, Access A, FieldKind K>
requires(!std::is_const_v<Byte> && (S == Side::Host || A != Access::Read)) auto set(
    RecordView<R, S, Byte> record, Field<R, A, K> field, FieldValue<K> value) noexcept {
    return set_field(record.bytes(), field, value);
}

// Fills the module's room of a text with `text` cut to the room and blanks
// after it, without a NUL (the trace line). `text` must point at storage,
// even when empty: the trace line's always does, and this runs for every line.
template <RecordId R, Access A>
requires(A != Access::Read) void set_padded(RecordView<R, Side::Module> record,
                                            TextField<R, A> field, std::string_view text) noexcept {
    unsigned char* at = record.bytes() + field.offset;
    const std::size_t n = text.size() < field.room ? text.size() : field.room;
    std::memcpy(at, text.data(), n);
    std::memset(at + n, ' ', field.room - n);
}

// A record the stand-in host owns, of the stand-in host's size.
template <RecordId R>
struct RecordBuffer : std::array<unsigned char, layout_of(R).size> {
    HostView<R> view() noexcept { return HostView<R>{this->data()}; }
    ConstHostView<R> view() const noexcept { return ConstHostView<R>{this->data()}; }
};

template <RecordId R, Access A, FieldKind K>
auto get(const RecordBuffer<R>& record, Field<R, A, K> field) noexcept {
    return get_field(record.data(), field);
}

template <RecordId R, Access A, FieldKind K>
auto set(RecordBuffer<R>& record, Field<R, A, K> field, FieldValue<K> value) noexcept {
    return set_field(record.data(), field, value);
}

// Any field by its layout entry, for the host's code that walks a whole
// layout (readers and writers of every field). The entry must be one of the
// record's own.
inline std::string_view get_text(const unsigned char* record, const FieldSpec& field) noexcept {
    return raw::get_text(record + field.offset, field.width);
}
inline bool set_text(unsigned char* record, const FieldSpec& field,
                     std::string_view text) noexcept {
    return raw::set_text(record + field.offset, field.width, text);
}
inline double get_real(const unsigned char* record, const FieldSpec& field) noexcept {
    return raw::get_value<double>(record + field.offset);
}
inline void set_real(unsigned char* record, const FieldSpec& field, double value) noexcept {
    raw::set_value(record + field.offset, value);
}
inline std::int32_t get_integer(const unsigned char* record, const FieldSpec& field) noexcept {
    return raw::get_value<std::int32_t>(record + field.offset);
}
inline void set_integer(unsigned char* record, const FieldSpec& field,
                        std::int32_t value) noexcept {
    raw::set_value(record + field.offset, value);
}
inline StoredDate get_date(const unsigned char* record, const FieldSpec& field) noexcept {
    StoredDate date;
    std::memcpy(date.bytes.data(), record + field.offset, date.bytes.size());
    return date;
}
inline void set_date(unsigned char* record, const FieldSpec& field, StoredDate date) noexcept {
    std::memcpy(record + field.offset, date.bytes.data(), date.bytes.size());
}

}  // namespace talvo::records
