#include "standin/run_file/run_file_document.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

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

// The message of a syntax error, without the parser's own prefix and position.
std::string syntax_message(std::string_view what) {
    constexpr std::size_t kShownMax = 200;
    std::string_view detail = what;
    if (const auto syntax = what.find("syntax error "); syntax != std::string_view::npos) {
        const auto dash = what.find(" - ", syntax);
        detail = dash == std::string_view::npos ? what.substr(syntax) : what.substr(dash + 3);
    } else if (const auto colon = what.find(": "); colon != std::string_view::npos) {
        detail = what.substr(colon + 2);
    }
    std::string shown = printable(detail, kShownMax);
    return "syntax error: " + shown;
}

// Receives the parser's events; stops it at the first problem.
class DocumentReader {
public:
    DocumentReader(RunFileInput& input, ParsedRunFile& parsed) : input_(input), parsed_(parsed) {}

    std::optional<RunFileProblem> take_problem() { return std::move(problem_); }

    bool null() {
        const Slot slot = begin_value();
        // No date: a field given once is still all zero bytes.
        if (slot == Slot::Field && top().field->kind == FieldKind::Date) return true;
        return wrong_type(slot, JsonKind::Null);
    }

    bool boolean(bool /*value*/) { return wrong_type(begin_value(), JsonKind::Boolean); }

    bool number_integer(std::int64_t value) {
        JsonNumber number;
        number.kind = JsonNumber::Kind::Signed;
        number.signed_value = value;
        return number_value(number);
    }
    bool number_unsigned(std::uint64_t value) {
        JsonNumber number;
        number.kind = JsonNumber::Kind::Unsigned;
        number.unsigned_value = value;
        return number_value(number);
    }
    bool number_float(double value, const std::string& raw) {
        JsonNumber number;
        number.kind = JsonNumber::Kind::Real;
        number.real_value = value;
        number.raw = raw;
        return number_value(number);
    }

    bool string(std::string& value) {
        const Slot slot = begin_value();
        switch (slot) {
            case Slot::GloAno:
                return store_text(parsed_.run.data.glo_ano, value, TALVO_GLO_TEXT_ROOM);
            case Slot::GloMes:
                return store_text(parsed_.run.data.glo_mes, value, TALVO_GLO_TEXT_ROOM);
            case Slot::SettingValue: {
                Frame& frame = top();
                return store_text((*frame.settings)[frame.owned_key], value,
                                  TALVO_SETTING_TEXT_ROOM);
            }
            case Slot::BalanceLoan:
                pending_balance_.loan = value;
                return true;
            case Slot::BalanceConcept:
                pending_balance_.concept_code = value;
                return true;
            case Slot::LoanConcept:
                parsed_.loan_concepts.back() = value;
                return true;
            case Slot::Field:
                return string_field(value);
            default:
                return wrong_type(slot, JsonKind::String);
        }
    }

    bool binary(nlohmann::json::binary_t& /*value*/) {
        return fail(place(depth_), "a binary value has no place in a run file");
    }

    bool start_object(std::size_t /*elements*/) {
        const Slot slot = begin_value();
        RunData& data = parsed_.run.data;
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
            case Slot::Loan: {
                Loan& loan = parsed_.run.loans.emplace_back();
                loan.index = parsed_.run.loans.size() - 1;
                parsed_.loan_concepts.emplace_back();
                return push_record(slot, records::kLoanRecord, loan.record.data());
            }
            default:
                return wrong_type(slot, JsonKind::Object);
        }
    }

    bool start_array(std::size_t /*elements*/) {
        const Slot slot = begin_value();
        switch (slot) {
            case Slot::Balances:
                return push_array(slot, Slot::Balance);
            case Slot::Concepts:
                return push_array(slot, Slot::Concept);
            case Slot::Loans:
                return push_array(slot, Slot::Loan);
            default:
                return wrong_type(slot, JsonKind::Array);
        }
    }

    bool key(std::string& name) {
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
                return own_key(frame, name, parsed_.run.data.concept_settings.contains(name),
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
            case Slot::Loan:
                if ((frame.seen & bit(kLoanConceptBit)) == 0) return missing(kLoanConceptKey);
                break;
            case Slot::Balance:
                for (std::size_t i = 0; i < std::size(kBalanceKeys); ++i) {
                    if ((frame.seen & bit(i)) == 0) return missing(kBalanceKeys[i].key);
                }
                parsed_.balances.push_back(std::move(pending_balance_));
                break;
            default:
                break;
        }
        --depth_;
        return true;
    }

    bool end_array() {
        --depth_;
        return true;
    }

    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& error) {
        constexpr int kNumberOverflow = 406;
        if (error.id == kNumberOverflow) {
            begin_value();
            return fail(place(depth_), printable(last_token, 64) + " is not a finite number");
        }
        const LineColumn at = input_.line_column(position);
        return fail("line " + std::to_string(at.line) + ", column " + std::to_string(at.column),
                    syntax_message(error.what()));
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
        return true;
    }

    bool push_array(Slot container, Slot element) {
        if (!push(container, true)) return false;
        top().value_slot = element;
        return true;
    }

    bool push_record(Slot container, const RecordSpec& record, unsigned char* buffer) {
        if (!push(container, false)) return false;
        top().record = &record;
        top().buffer = buffer;
        return true;
    }

    bool push_settings(Slot container, NameMap<std::string>& settings) {
        if (!push(container, false)) return false;
        top().settings = &settings;
        return true;
    }

    template <std::size_t N>
    bool fixed_key(Frame& frame, const KeySlot (&keys)[N], const std::string& name) {
        for (std::size_t i = 0; i < N; ++i) {
            if (keys[i].key == name) return known_key(frame, i, keys[i].key, keys[i].slot, nullptr);
        }
        return unknown_key(frame, name);
    }

    bool record_key(Frame& frame, const std::string& name) {
        const auto fields = frame.record->fields;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name == name)
                return known_key(frame, i, fields[i].name, Slot::Field, &fields[i]);
        }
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

    bool own_key(Frame& frame, const std::string& name, bool given_before, Slot slot) {
        frame.has_key = true;
        frame.key_is_owned = true;
        frame.owned_key = name;
        if (given_before) return fail(place(depth_), "duplicate key");
        frame.value_slot = slot;
        return true;
    }

    bool unknown_key(Frame& frame, const std::string& name) {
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

    bool number_value(const JsonNumber& value) {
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

    bool string_field(const std::string& value) {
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
        const std::string_view text = before_nul(value);
        if (auto why = misfit(text, field.width)) return fail(place(depth_), std::move(*why));
        records::set_text(frame.buffer, field, text);
        return true;
    }

    bool store_text(std::string& target, const std::string& value, std::size_t room) {
        const std::string_view text = before_nul(value);
        if (auto why = misfit(text, room)) return fail(place(depth_), std::move(*why));
        target.assign(text);
        return true;
    }

    // The place of the value in the innermost `frames` open objects and arrays.
    std::string place(std::size_t frames) const {
        std::string where;
        for (std::size_t i = 0; i < frames; ++i) {
            const Frame& frame = frames_[i];
            if (frame.is_array) {
                where += '[';
                where += std::to_string(frame.elements == 0 ? 0 : frame.elements - 1);
                where += ']';
            } else if (frame.has_key) {
                append_key(where, frame.last_key());
            }
        }
        return where.empty() ? "top level" : where;
    }

    bool fail(std::string where, std::string what) {
        problem_ = RunFileProblem{std::move(where), std::move(what)};
        return false;
    }

    RunFileInput& input_;
    ParsedRunFile& parsed_;
    std::array<Frame, kMaxDepth> frames_{};
    std::size_t depth_ = 0;
    Balance pending_balance_;
    std::optional<RunFileProblem> problem_;
};

}  // namespace

std::optional<RunFileProblem> parse_run_document(RunFileInput& input, ParsedRunFile& parsed) {
    DocumentReader reader{input, parsed};
    const bool read = nlohmann::json::sax_parse(input.begin(), RunFileInput::end(), &reader,
                                                nlohmann::json::input_format_t::json,
                                                /*strict=*/true, /*ignore_comments=*/false);
    if (read) return std::nullopt;
    if (auto problem = reader.take_problem()) return problem;
    return RunFileProblem{"top level", "the parser stopped without saying why"};
}

}  // namespace talvo::standin
