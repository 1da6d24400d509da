#include "standin/run_file/run_file_document.h"

#include <rapidjson/reader.h>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace talvo::standin {
namespace {

using records::FieldKind;
using records::FieldSpec;
using records::RecordSpec;

// What a value (or the element of an array) stands for, by its place in the document.
enum class Slot : std::uint8_t {
    Document,
    GloAno,
    GloMes,
    PeriodRecord,
    PayrollTypeRecord,
    Settings,
    ConceptSettings,
    ConceptSettingsOfCode,
    SettingValue,
    Balances,
    Balance,
    BalanceLoan,
    BalanceConcept,
    BalanceAmount,
    Concepts,
    Concept,
    Loans,
    Loan,
    Field,
    LoanConcept,
};

struct KeySlot {
    std::string_view key;
    Slot slot;
};

constexpr KeySlot kTopKeys[] = {
    {"GLO:ANO", Slot::GloAno},
    {"GLO:MES", Slot::GloMes},
    {"CPR:RECORD", Slot::PeriodRecord},
    {"TNM:RECORD", Slot::PayrollTypeRecord},
    {"settings", Slot::Settings},
    {"concept_settings", Slot::ConceptSettings},
    {"balances", Slot::Balances},
    {"concepts", Slot::Concepts},
    {"loans", Slot::Loans},
};
// A fixed key's bit is its place in its table.
template <std::size_t N>
constexpr std::size_t key_index(const KeySlot (&keys)[N], Slot slot) noexcept {
    std::size_t i = 0;
    while (i < N && keys[i].slot != slot) ++i;
    return i;
}
constexpr std::size_t kLoansKey = key_index(kTopKeys, Slot::Loans);
static_assert(kLoansKey < std::size(kTopKeys), "a run file has loans");

constexpr KeySlot kBalanceKeys[] = {
    {"loan", Slot::BalanceLoan},
    {"concept", Slot::BalanceConcept},
    {"balance", Slot::BalanceAmount},
};

// A loan's own key besides its fields; its bit follows theirs.
constexpr std::string_view kLoanConceptKey = "concept";
constexpr std::size_t kLoanConceptBit = records::kLoanRecord.fields.size();
static_assert(kLoanConceptBit < 32, "one bit per key of a loan");

constexpr std::uint32_t bit(std::size_t index) noexcept {
    return std::uint32_t{1} << index;
}
constexpr std::uint32_t kAllTopKeys = bit(std::size(kTopKeys)) - 1;

// Setting names, concept codes and the texts of a balance are names the
// module asks for; none it asks is longer than the largest room of a value.
constexpr std::size_t kNameRoom = TALVO_SETTING_TEXT_ROOM;

// One open object or array.
struct Frame {
    Slot container = Slot::Document;
    bool is_array = false;
    // An object's slot for the value of its last key; an array's for each element.
    Slot value_slot = Slot::Document;
    const FieldSpec* field = nullptr;  // the field of the last key, in a record
    bool has_key = false;
    std::string_view key;   // the last key when it is one of the fixed names,
    std::string owned_key;  // or else as the file gave it (settings, concept codes)
    bool key_is_owned = false;
    std::uint32_t seen = 0;    // the fixed keys given so far
    std::size_t elements = 0;  // an array's elements begun so far
    const RecordSpec* record = nullptr;
    unsigned char* buffer = nullptr;
    NameMap<std::string>* settings = nullptr;
    std::size_t last_field = 0;      // one past the field of the last key, 0 at the start
    std::size_t* follows = nullptr;  // the record's follows_of()

    std::string_view last_key() const noexcept {
        return key_is_owned ? std::string_view{owned_key} : key;
    }
};

std::string_view expected_for(Slot slot, const FieldSpec* field) noexcept {
    switch (slot) {
        case Slot::GloAno:
        case Slot::GloMes:
        case Slot::SettingValue:
        case Slot::BalanceLoan:
        case Slot::BalanceConcept:
        case Slot::LoanConcept:
            return "a string";
        case Slot::BalanceAmount:
            return "a number";
        case Slot::Balances:
        case Slot::Concepts:
        case Slot::Loans:
            return "an array";
        case Slot::Field:
            switch (field->kind) {
                case FieldKind::Text:
                    return "a string";
                case FieldKind::Real:
                    return "a number";
                case FieldKind::Integer:
                    return "an integer within the 32-bit signed range";
                case FieldKind::Date:
                    return "a date (\"YYYY-MM-DD\") or null";
            }
            break;
        default:
            break;
    }
    return "an object";
}

// Why a text cannot go into a room of `room` bytes (its NUL included), or
// nothing: a NUL inside would cut it where the host reads it.
std::optional<std::string> unfit_text(std::string_view text, std::size_t room, const char* kind) {
    const std::string_view before = before_nul(text);
    if (before.size() >= room) {
        return std::string{kind} + " of " + std::to_string(before.size()) +
               " bytes does not fit its room of " + std::to_string(room - 1);
    }
    if (before.size() < text.size())
        return std::string{kind} + " holds a NUL at byte " + std::to_string(before.size() + 1);
    return std::nullopt;
}

// The first byte of `text` that is not well-formed UTF-8 (an overlong form,
// a surrogate, past U+10FFFF, a sequence cut short), or npos.
std::size_t first_ill_formed(std::string_view text) noexcept {
    // Nearly every text is ASCII, found so a word at a time.
    std::uint64_t bits = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        bits |= word;
    }
    for (; i < text.size(); ++i) bits |= static_cast<unsigned char>(text[i]);
    if ((bits & 0x8080808080808080U) == 0) return std::string_view::npos;
    const auto* const p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t at = 0; at < text.size();) {
        const unsigned lead = p[at];
        if (lead < 0x80) {
            ++at;
            continue;
        }
        std::size_t length = 0;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return at;
        }
        if (text.size() - at < length || p[at + 1] < low || p[at + 1] > high) return at;
        for (std::size_t k = 2; k < length; ++k) {
            if ((p[at + k] & 0xC0) != 0x80) return at;
        }
        at += length;
    }
    return std::string_view::npos;
}

std::string where(const LineColumn& at) {
    return "line " + std::to_string(at.line) + ", column " + std::to_string(at.column);
}

// Receives the parser's events; stops it at the first problem.
class DocumentReader {
public:
    DocumentReader(ParsedRunFile& parsed, LoanHandler& loans, RunFileInput& input,
                   DocumentPart part)
        : parsed_(parsed), loans_(loans), input_(input) {
        if (part == DocumentPart::Loans) {
            // A copied loans array: read as within its document.
            Frame& document = frames_[0];
            document.has_key = true;
            document.key = kTopKeys[kLoansKey].key;
            document.value_slot = Slot::Loans;
            depth_ = 1;
        }
    }

    std::optional<RunFileProblem> take_problem() { return std::move(problem_); }
    bool stopped() const noexcept { return stopped_; }
    std::FILE* take_loans_copy() noexcept { return std::exchange(loans_copy_, nullptr); }

    DocumentReader(const DocumentReader&) = delete;
    DocumentReader& operator=(const DocumentReader&) = delete;
    ~DocumentReader() {
        if (loans_copy_ != nullptr) std::fclose(loans_copy_);
    }

    bool null() {
        const Slot slot = begin_value();
        // No date: a field given once is still all zero bytes.
        if (slot == Slot::Field && top().field->kind == FieldKind::Date) return true;
        return wrong_type(slot, JsonKind::Null);
    }

    bool boolean() { return wrong_type(begin_value(), JsonKind::Boolean); }

    bool number(const JsonNumber& value) {
        const Slot slot = begin_value();
        if (!std::isfinite(value.as_real()))
            return fail(place(depth_), value.text() + " is not a finite number");
        if (slot == Slot::BalanceAmount) {
            pending_balance_.balance = value.as_real();
            return true;
        }
        if (slot == Slot::Field) {
            const Frame& frame = top();
            switch (frame.field->kind) {
                case FieldKind::Real:
                    records::set_real(frame.buffer, *frame.field, value.as_real());
                    return true;
                case FieldKind::Integer:
                    if (const auto integer = value.as_int32()) {
                        records::set_integer(frame.buffer, *frame.field, *integer);
                        return true;
                    }
                    return fail(place(depth_), "expected " +
                                                   std::string{expected_for(slot, frame.field)} +
                                                   ", found " + value.text());
                default:
                    break;
            }
        }
        return wrong_type(slot, JsonKind::Number);
    }

    // A number too large for a real.
    bool number_overflow(std::string_view token) {
        begin_value();
        return fail(place(depth_), printable(token, 64) + " is not a finite number");
    }

    bool string(std::string_view value) {
        if (!well_formed(value)) return false;
        const Slot slot = begin_value();
        switch (slot) {
            case Slot::GloAno:
                return store_text(parsed_.data.glo_ano, value, TALVO_GLO_TEXT_ROOM);
            case Slot::GloMes:
                return store_text(parsed_.data.glo_mes, value, TALVO_GLO_TEXT_ROOM);
            case Slot::SettingValue: {
                Frame& frame = top();
                return store_text((*frame.settings)[frame.owned_key], value,
                                  TALVO_SETTING_TEXT_ROOM);
            }
            case Slot::BalanceLoan:
                pending_balance_.loan = value;
                return fits_name(value, "text");
            case Slot::BalanceConcept:
                pending_balance_.concept_code = value;
                return fits_name(value, "text");
            case Slot::LoanConcept:
                loan_concept_.assign(value);
                return true;
            case Slot::Field:
                return string_field(value);
            default:
                return wrong_type(slot, JsonKind::String);
        }
    }

    bool start_object() {
        const Slot slot = begin_value();
        RunData& data = parsed_.data;
        switch (slot) {
            case Slot::Document:
            case Slot::ConceptSettings:
                return push(slot, false);
            case Slot::PeriodRecord:
                return push_record(slot, records::kPeriodRecord, data.period.data());
            case Slot::PayrollTypeRecord:
                return push_record(slot, records::kPayrollTypeRecord, data.payroll_type.data());
            case Slot::Settings:
                return push_settings(slot, data.settings);
            case Slot::ConceptSettingsOfCode:
                return push_settings(slot, data.concept_settings[top().owned_key]);
            case Slot::Balance:
                pending_balance_ = Balance{};
                return push(slot, false);
            case Slot::Concept:
                data.concepts.emplace_back();
                return push_record(slot, records::kConceptRecord, data.concepts.back().data());
            case Slot::Loan:
                loan_.index = parsed_.loans++;
                loan_.record.fill(0);
                loan_concept_.clear();
                return push_record(slot, records::kLoanRecord, loan_.record.data());
            default:
                return wrong_type(slot, JsonKind::Object);
        }
    }

    bool start_array() {
        const Slot slot = begin_value();
        switch (slot) {
            case Slot::Balances:
                return push_array(slot, Slot::Balance);
            case Slot::Concepts:
                return push_array(slot, Slot::Concept);
            case Slot::Loans:
                begin_loans();
                return push_array(slot, Slot::Loan);
            default:
                return wrong_type(slot, JsonKind::Array);
        }
    }

    bool key(std::string_view name) {
        Frame& frame = top();
        switch (frame.container) {
            case Slot::Document:
                return fixed_key(frame, kTopKeys, name);
            case Slot::Balance:
                return fixed_key(frame, kBalanceKeys, name);
            case Slot::Settings:
            case Slot::ConceptSettingsOfCode:
                return own_key(frame, name, frame.settings->contains(name), Slot::SettingValue);
            case Slot::ConceptSettings:
                return own_key(frame, name, parsed_.data.concept_settings.contains(name),
                               Slot::ConceptSettingsOfCode);
            default:
                return record_key(frame, name);
        }
    }

    bool end_object() {
        const Frame& frame = top();
        switch (frame.container) {
            case Slot::Document:
                if ((frame.seen & bit(kLoansKey)) == 0) return missing(kTopKeys[kLoansKey].key);
                break;
            case Slot::Loan: {
                if ((frame.seen & bit(kLoanConceptBit)) == 0) return missing(kLoanConceptKey);
                note_loan_concept(loan_concept_, loan_.index);
                if (plan_ == LoansPlan::Take && !loans_.loan(loan_, loan_concept_)) {
                    stopped_ = true;
                    return false;
                }
                break;
            }
            case Slot::Balance:
                for (std::size_t i = 0; i < std::size(kBalanceKeys); ++i) {
                    if ((frame.seen & bit(i)) == 0) return missing(kBalanceKeys[i].key);
                }
                parsed_.balances.add(pending_balance_.loan, pending_balance_.concept_code,
                                     pending_balance_.balance);
                break;
            default:
                break;
        }
        --depth_;
        return true;
    }

    bool end_array() {
        if (top().container == Slot::Loans && plan_ == LoansPlan::Copy) {
            loans_copy_ = input_.end_copy();
            if (loans_copy_ == nullptr)
                return fail(where(input_.line_column(input_.Tell())),
                            "cannot copy the loans to a temporary file: " + input_.copy_error());
        }
        --depth_;
        return true;
    }

    // Fails at the current place of the input.
    bool fail_here(std::string what) {
        return fail(where(input_.line_column(input_.Tell())), std::move(what));
    }

private:
    static constexpr std::size_t kMaxDepth = 3;  // the run file's deepest nesting

    Frame& top() noexcept { return frames_[depth_ - 1]; }

    // The slot of the value that begins now; counts it when it is an array's element.
    Slot begin_value() noexcept {
        if (depth_ == 0) return Slot::Document;
        Frame& frame = top();
        if (frame.is_array) ++frame.elements;
        return frame.value_slot;
    }

    void begin_loans() {
        parsed_.all_before_loans = depth_ == 1 && (top().seen | bit(kLoansKey)) == kAllTopKeys;
        plan_ = loans_.loans_begin(parsed_);
        if (plan_ == LoansPlan::Copy) input_.start_copy('[');
    }

    bool push(Slot container, bool is_array) {
        // Only the slots of the run file open objects and arrays, and they nest no deeper.
        if (depth_ == kMaxDepth) return fail(place(depth_), "nested too deeply");
        Frame& frame = frames_[depth_++];
        frame.container = container;
        frame.is_array = is_array;
        frame.value_slot = Slot::Document;
        frame.field = nullptr;
        frame.has_key = false;
        frame.key_is_owned = false;
        frame.seen = 0;
        frame.elements = 0;
        frame.record = nullptr;
        frame.buffer = nullptr;
        frame.settings = nullptr;
        frame.last_field = 0;
        frame.follows = nullptr;
        return true;
    }

    // For each field of `record` (and its start), the field that followed it
    // last: records repeat their keys in one order, so that the next key is
    // nearly always found at the first try.
    std::vector<std::size_t>& follows_of(const RecordSpec& record) {
        for (auto& [spec, follows] : follows_) {
            if (spec == &record) return follows;
            if (spec == nullptr) {
                spec = &record;
                follows.assign(record.fields.size() + 1, record.fields.size());
                return follows;
            }
        }
        return follows_.back().second;  // only four records have fields
    }

    // Keeps the first loan of each "concept"; the code of the loan before
    // is known to be kept already.
    void note_loan_concept(std::string_view code, std::size_t index) {
        if (has_last_loan_concept_ && code == last_loan_concept_) return;
        const auto at = parsed_.loan_concepts.lower_bound(code);
        if (at == parsed_.loan_concepts.end() || at->first != code)
            parsed_.loan_concepts.emplace_hint(at, code, index);
        last_loan_concept_.assign(code);
        has_last_loan_concept_ = true;
    }

    bool push_array(Slot container, Slot element) {
        if (!push(container, true)) return false;
        top().value_slot = element;
        return true;
    }

    bool push_record(Slot container, const RecordSpec& record, unsigned char* buffer) {
        if (!push(container, false)) return false;
        top().record = &record;
        top().follows = follows_of(record).data();
        top().buffer = buffer;
        return true;
    }

    bool push_settings(Slot container, NameMap<std::string>& settings) {
        if (!push(container, false)) return false;
        top().settings = &settings;
        return true;
    }

    template <std::size_t N>
    bool fixed_key(Frame& frame, const KeySlot (&keys)[N], std::string_view name) {
        for (std::size_t i = 0; i < N; ++i) {
            if (keys[i].key == name) return known_key(frame, i, keys[i].key, keys[i].slot, nullptr);
        }
        return unknown_key(frame, name);
    }

    bool record_key(Frame& frame, std::string_view name) {
        const auto fields = frame.record->fields;
        std::size_t& guess = frame.follows[frame.last_field];
        if (guess < fields.size() && fields[guess].name == name) {
            frame.last_field = guess + 1;
            return known_key(frame, guess, fields[guess].name, Slot::Field, &fields[guess]);
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name == name) {
                guess = i;
                frame.last_field = i + 1;
                return known_key(frame, i, fields[i].name, Slot::Field, &fields[i]);
            }
        }
        // A loan's "concept" names no field.
        if (frame.container == Slot::Loan && name == kLoanConceptKey)
            return known_key(frame, kLoanConceptBit, kLoanConceptKey, Slot::LoanConcept, nullptr);
        return unknown_key(frame, name);
    }

    bool known_key(Frame& frame, std::size_t index, std::string_view name, Slot slot,
                   const FieldSpec* field) {
        frame.has_key = true;
        frame.key_is_owned = false;
        frame.key = name;
        if ((frame.seen & bit(index)) != 0) return fail(place(depth_), "duplicate key");
        frame.seen |= bit(index);
        frame.value_slot = slot;
        frame.field = field;
        return true;
    }

    // A key that is one of the fixed names is ASCII; any other is checked.
    bool own_key(Frame& frame, std::string_view name, bool given_before, Slot slot) {
        if (!well_formed(name)) return false;
        frame.has_key = true;
        frame.key_is_owned = true;
        frame.owned_key = name;
        if (given_before) return fail(place(depth_), "duplicate key");
        if (!fits_name(name, "name")) return false;
        frame.value_slot = slot;
        return true;
    }

    bool unknown_key(Frame& frame, std::string_view name) {
        if (!well_formed(name)) return false;
        frame.has_key = true;
        frame.key_is_owned = true;
        frame.owned_key = name;
        return fail(place(depth_), "unknown key");
    }

    bool missing(std::string_view key) {
        return fail(place(depth_ - 1), "missing key \"" + std::string{key} + "\"");
    }

    bool wrong_type(Slot slot, JsonKind found) {
        const FieldSpec* field = depth_ > 0 ? top().field : nullptr;
        return fail(place(depth_), "expected " + std::string{expected_for(slot, field)} +
                                       ", found " + std::string{described(found)});
    }

    // The parser leaves the encoding to the reader, which finds the byte
    // in the input when the text came without escapes (the parser has just
    // taken its closing quote), or else names the text's end.
    bool well_formed(std::string_view text) {
        const std::size_t bad = first_ill_formed(text);
        if (bad == std::string_view::npos) return true;
        const std::size_t end = input_.Tell() - 1;  // the closing quote
        bool as_given = end > text.size() && input_.byte_at(end - text.size() - 1) == '"';
        for (std::size_t i = 0; as_given && i < text.size(); ++i)
            as_given = input_.byte_at(end - text.size() + i) == text[i];
        if (as_given) {
            return fail(where(input_.line_column(end - text.size() + bad)),
                        "syntax error: invalid string: ill-formed UTF-8 byte");
        }
        // Escapes give well-formed UTF-8 but for a lone low surrogate.
        const bool surrogate = text[bad] == '\xED' && bad + 1 < text.size() &&
                               static_cast<unsigned char>(text[bad + 1]) >= 0xA0;
        return fail_here(surrogate
                             ? "syntax error: invalid string: a \\u escape of a lone surrogate"
                             : "syntax error: invalid string: ill-formed UTF-8 byte");
    }

    bool fits_name(std::string_view name, const char* kind) {
        if (auto why = unfit_text(name, kNameRoom, kind)) return fail(place(depth_), *why);
        return true;
    }

    bool string_field(std::string_view value) {
        const Frame& frame = top();
        const FieldSpec& field = *frame.field;
        if (field.kind == FieldKind::Date) {
            const auto date = parse_date(value);
            if (!date)
                return fail(place(depth_),
                            quoted_text(value) + " is not a calendar date (YYYY-MM-DD)");
            records::set_date(frame.buffer, field, *date);
            return true;
        }
        if (field.kind != FieldKind::Text) return wrong_type(Slot::Field, JsonKind::String);
        if (auto why = unfit_text(value, field.width, "text"))
            return fail(place(depth_), std::move(*why));
        records::set_text(frame.buffer, field, value);
        return true;
    }

    bool store_text(std::string& target, std::string_view value, std::size_t room) {
        if (auto why = unfit_text(value, room, "text")) return fail(place(depth_), std::move(*why));
        target.assign(value);
        return true;
    }

    // The place of the value in the innermost `frames` open objects and arrays.
    std::string place(std::size_t frames) const {
        std::string at;
        for (std::size_t i = 0; i < frames; ++i) {
            const Frame& frame = frames_[i];
            if (frame.is_array) {
                at += '[';
                at += std::to_string(frame.elements == 0 ? 0 : frame.elements - 1);
                at += ']';
            } else if (frame.has_key) {
                append_key(at, frame.last_key());
            }
        }
        return at.empty() ? "top level" : at;
    }

    bool fail(std::string at, std::string what) {
        problem_ = RunFileProblem{std::move(at), std::move(what)};
        return false;
    }

    ParsedRunFile& parsed_;
    LoanHandler& loans_;
    RunFileInput& input_;
    LoansPlan plan_ = LoansPlan::Take;
    std::FILE* loans_copy_ = nullptr;
    std::array<Frame, kMaxDepth> frames_{};
    std::size_t depth_ = 0;
    Balance pending_balance_;
    Loan loan_;
    std::string loan_concept_;
    std::string last_loan_concept_;
    bool has_last_loan_concept_ = false;
    std::array<std::pair<const RecordSpec*, std::vector<std::size_t>>, 4> follows_{};
    std::optional<RunFileProblem> problem_;
    bool stopped_ = false;
};

// RapidJSON's SAX interface over the reader. Numbers come as their text and
// are read as a JSON number reads exactly: a whole number that fits 64 bits
// stays whole, any other the nearest real.
class Events {
public:
    explicit Events(DocumentReader& reader) : reader_(reader) {}

    bool Null() { return reader_.null(); }
    bool Bool(bool /*value*/) { return reader_.boolean(); }
    // With numbers as texts, only RawNumber is called.
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(std::int64_t) { return false; }
    bool Uint64(std::uint64_t) { return false; }
    bool Double(double) { return false; }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        const std::string_view token{text, length};
        const char* const end = text + length;
        JsonNumber number;
        // -0 is the real negative zero, as -0.0 is: as a whole number it would lose its sign.
        const bool whole = token != "-0" && std::none_of(token.begin(), token.end(), [](char c) {
                               return c == '.' || c == 'e' || c == 'E';
                           });
        if (whole) {
            if (token.front() == '-') {
                const auto [stop, error] = std::from_chars(text, end, number.signed_value);
                if (error == std::errc{} && stop == end) return reader_.number(number);
            } else {
                number.kind = JsonNumber::Kind::Unsigned;
                const auto [stop, error] = std::from_chars(text, end, number.unsigned_value);
                if (error == std::errc{} && stop == end) return reader_.number(number);
            }
        }
        number.kind = JsonNumber::Kind::Real;
        number.raw = token;
        const auto [stop, error] = std::from_chars(text, end, number.real_value);
        if (error != std::errc{} || stop != end) {
            // Out of range either way: strtod gives an infinity, or the
            // nearest real to a tiny number.
            number_text_.assign(token);
            number.real_value = std::strtod(number_text_.c_str(), nullptr);
        }
        if (!std::isfinite(number.real_value)) return reader_.number_overflow(token);
        return reader_.number(number);
    }
    bool String(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        return reader_.string({text, length});
    }
    bool Key(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        return reader_.key({text, length});
    }
    bool StartObject() { return reader_.start_object(); }
    bool EndObject(rapidjson::SizeType /*members*/) { return reader_.end_object(); }
    bool StartArray() { return reader_.start_array(); }
    bool EndArray(rapidjson::SizeType /*elements*/) { return reader_.end_array(); }

private:
    DocumentReader& reader_;
    std::string number_text_;
};

// The parser holds the text or number it reads whole: past this, a token
// is refused rather than held, whatever the input.
constexpr std::size_t kLongestToken = std::size_t{4} << 20;

struct TokenTooLong {};

// The parser's stack, refused beyond what the longest token takes (it grows
// by half, so a request past twice the bound holds more than the bound).
class BoundedStackAllocator {
public:
    void* Malloc(std::size_t size) { return Realloc(nullptr, 0, size); }
    void* Realloc(void* block, std::size_t /*old_size*/, std::size_t new_size) {
        if (new_size == 0) {
            std::free(block);
            return nullptr;
        }
        if (new_size > 2 * kLongestToken) throw TokenTooLong{};
        void* const grown = std::realloc(block, new_size);
        if (grown == nullptr) throw std::bad_alloc{};
        return grown;
    }
    static void Free(void* block) noexcept { std::free(block); }
};

// The byte at `offset`, as a message shows it.
std::string found_at(const RunFileInput& input, std::size_t offset) {
    if (offset == input.Tell() && input.at_end()) return "end of input";
    const std::optional<char> c = input.byte_at(offset);
    if (!c) return "byte";
    if (*c == '\0') return "NUL byte";
    return "'" + printable(std::string_view{&*c, 1}, 1) + "'";
}

bool is_lower_letter(std::optional<char> c) noexcept {
    return c && *c >= 'a' && *c <= 'z';
}

// A syntax error as people read it, from RapidJSON's code and the byte where it stopped.
std::string syntax_message(rapidjson::ParseErrorCode code, const RunFileInput& input,
                           std::size_t offset) {
    const std::string found = found_at(input, offset);
    const auto unexpected = [&](const char* expected) {
        return "unexpected " + found + "; expected " + expected;
    };
    switch (code) {
        case rapidjson::kParseErrorValueInvalid:
            // The parser stops within a word such as "tru" at its first wrong byte.
            if (offset > 0 && is_lower_letter(input.byte_at(offset - 1))) return "invalid literal";
            return unexpected("a value");
        case rapidjson::kParseErrorDocumentEmpty:
            return unexpected("a value");
        case rapidjson::kParseErrorDocumentRootNotSingular:
            return unexpected("end of input");
        case rapidjson::kParseErrorObjectMissName:
            return unexpected("a key in double quotes");
        case rapidjson::kParseErrorObjectMissColon:
            return unexpected("':'");
        case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
            return unexpected("',' or '}'");
        case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
            return unexpected("',' or ']'");
        case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
            return "invalid string: \\u must be followed by four hexadecimal digits";
        case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
            return "invalid string: a \\u escape of a lone surrogate";
        case rapidjson::kParseErrorStringEscapeInvalid:
            // An escape is reported at its backslash, a control character where it is.
            return input.byte_at(offset) == '\\'
                       ? "invalid string: invalid escape"
                       : "invalid string: control character " + found + " must be escaped";
        case rapidjson::kParseErrorStringMissQuotationMark:
            return found == "end of input" ? "invalid string: missing closing quote"
                                           : "invalid string: NUL byte must be escaped";
        case rapidjson::kParseErrorNumberMissFraction:
            return unexpected("a digit after the decimal point");
        case rapidjson::kParseErrorNumberMissExponent:
            return unexpected("a digit in the exponent");
        default:
            return unexpected("valid JSON");
    }
}

// The number that begins at `offset`, where the parser stopped within it:
// what it read, and the rest of its bytes (enough of them for a message).
std::string number_at(RunFileInput& input, std::size_t offset) {
    constexpr std::size_t kShown = 80;
    std::string token;
    for (std::size_t at = offset; at < input.Tell() && token.size() < kShown; ++at) {
        if (const auto c = input.byte_at(at)) token += *c;
    }
    const auto in_number = [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    };
    while (token.size() < kShown && in_number(input.Peek())) token += input.Take();
    return token;
}

constexpr unsigned kParseFlags = rapidjson::kParseNumbersAsStringsFlag;

}  // namespace

DocumentOutcome parse_run_document(RunFileInput& input, ParsedRunFile& parsed, LoanHandler& loans,
                                   DocumentPart part) {
    DocumentReader reader{parsed, loans, input, part};
    Events events{reader};
    BoundedStackAllocator stack;
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, BoundedStackAllocator> json{
        &stack};
    DocumentOutcome outcome;
    rapidjson::ParseResult result;
    try {
        result = json.Parse<kParseFlags>(input, events);
    } catch (const TokenTooLong&) {
        reader.fail_here("a text or number longer than " + std::to_string(kLongestToken >> 20) +
                         " MiB");
        result = rapidjson::ParseResult{rapidjson::kParseErrorTermination, input.Tell()};
    }
    outcome.read_error = input.read_error();
    outcome.stopped = reader.stopped();
    if (!outcome.read_error.empty() || outcome.stopped) return outcome;
    if (result.Code() == rapidjson::kParseErrorNumberTooBig) {
        // A value the reader checks, as a number too large once read is.
        reader.number_overflow(number_at(input, result.Offset()));
        result = rapidjson::ParseResult{rapidjson::kParseErrorTermination, result.Offset()};
    }
    if (result.IsError()) {
        if (result.Code() == rapidjson::kParseErrorTermination) {
            outcome.problem = reader.take_problem();
        } else {
            // The offset is the stream's position, or a few bytes back at an escape.
            outcome.problem = RunFileProblem{
                where(input.line_column(result.Offset())),
                "syntax error: " + syntax_message(result.Code(), input, result.Offset())};
        }
        if (!outcome.problem)
            outcome.problem = RunFileProblem{"top level", "the parser stopped without saying why"};
        return outcome;
    }
    if (!input.at_end()) {
        // The parser takes a NUL byte for the end; only blanks may follow the document.
        outcome.problem =
            RunFileProblem{where(input.line_column(input.Tell())),
                           "syntax error: unexpected NUL byte; expected end of input"};
        return outcome;
    }
    outcome.loans_copy = reader.take_loans_copy();
    return outcome;
}

}  // namespace talvo::standin
