#include "standin/run_file/run_file_document.h"

#include <rapidjson/reader.h>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>
#include <vector>

#include "standin/run_file/ordered_work.h"
#include "standin/run_file/run_file_block_stream.h"
#include "standin/run_file/run_file_input.h"
#include "standin/run_file/run_file_split.h"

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

// Whether two texts are equal, compared inline a word at a time: keys are
// short, and a call of memcmp for each would cost more than the comparison.
inline bool same_text(std::string_view a, std::string_view b) noexcept {
    const std::size_t size = a.size();
    if (size != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    if (size < 8) {
        for (std::size_t i = 0; i < size; ++i) {
            if (p[i] != q[i]) return false;
        }
        return true;
    }
    // Words from the start, then the last word (overlapping the one before).
    std::uint64_t x;
    std::uint64_t y;
    for (std::size_t i = 0; i + 8 < size; i += 8) {
        std::memcpy(&x, p + i, 8);
        std::memcpy(&y, q + i, 8);
        if (x != y) return false;
    }
    std::memcpy(&x, p + size - 8, 8);
    std::memcpy(&y, q + size - 8, 8);
    return x == y;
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
    std::size_t last_field = 0;      // one past the field of the last key, 0 at the start
    std::size_t* follows = nullptr;  // a record's follows_of()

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

// Whole elements of "balances" or "loans", parsed apart from the document
// (on a thread of their own) and taken by its reader in order, as if it had
// read them itself.
struct ElementChunk {
    Slot array = Slot::Loans;
    bool keep_balances = true;
    std::vector<char> bytes;  // '[', the elements, ']' and a NUL; parsed in place

    // What parsing gave. The vectors are kept from chunk to chunk: the
    // counts say how much of them is this chunk's.
    std::size_t elements = 0;     // elements begun
    std::size_t loans_begun = 0;  // loans begun, the last maybe not ended
    std::vector<Loan> loans;
    std::vector<std::string> loan_concepts;
    std::size_t loan_count = 0;
    std::vector<Balance> balances;
    std::size_t balance_count = 0;
    std::optional<RunFileProblem> problem;
    std::size_t problem_elements = 0;  // the elements begun at the problem
    std::size_t problem_prefix = 0;    // the length of the array's part of its place
    bool refused = false;              // only the exact parser says what is wrong
};

// A chunk's loans, kept for the document's reader.
class ChunkLoans final : public LoanHandler {
public:
    explicit ChunkLoans(ElementChunk& chunk) noexcept : chunk_(chunk) {}
    bool loan(Loan& loan, std::string_view concept_code) override {
        if (chunk_.loan_count == chunk_.loans.size()) {
            chunk_.loans.emplace_back();
            chunk_.loan_concepts.emplace_back();
        }
        chunk_.loans[chunk_.loan_count].record = loan.record;
        chunk_.loan_concepts[chunk_.loan_count].assign(concept_code);
        ++chunk_.loan_count;
        return true;
    }

private:
    ElementChunk& chunk_;
};

// How a chunk's elements went into the document.
enum class ChunkTaken : std::uint8_t { Taken, Problem, Refused, Stopped };

// Receives the parser's events; stops it at the first problem.
class DocumentReader {
public:
    DocumentReader(ParsedRunFile& parsed, LoanHandler& loans, bool keep_balances)
        : parsed_(parsed), loans_(loans), keep_balances_(keep_balances) {}

    // A reader of a chunk's elements, within its array as the document's
    // reader is when it reaches them.
    DocumentReader(ParsedRunFile& own, LoanHandler& loans, ElementChunk& chunk)
        : parsed_(own), loans_(loans), keep_balances_(chunk.keep_balances), chunk_(&chunk) {
        Frame& document = frames_[0];
        document.has_key = true;
        document.key = kTopKeys[key_index(kTopKeys, chunk.array)].key;
        document.value_slot = chunk.array;
        depth_ = 1;
        push_array(chunk.array, chunk.array == Slot::Loans ? Slot::Loan : Slot::Balance);
    }

    // The array "balances" or "loans" has just been opened, when it has.
    std::optional<Slot> element_array_opened() const noexcept {
        if (depth_ != 2) return std::nullopt;
        const Frame& frame = frames_[1];
        const bool opened = frame.elements == 0 &&
                            (frame.container == Slot::Loans || frame.container == Slot::Balances);
        return opened ? std::optional<Slot>{frame.container} : std::nullopt;
    }
    bool keep_balances() const noexcept { return keep_balances_; }
    // A chunk's reader is at the level of its elements.
    bool at_elements() const noexcept { return depth_ == 2; }

    // A chunk's reader has parsed it (`read`: to its end).
    void end_chunk(bool read, bool refused) {
        ElementChunk& chunk = *chunk_;
        chunk.elements = frames_[1].elements;
        chunk.loans_begun = parsed_.loans;
        chunk.problem = std::move(problem_);
        chunk.refused = !read && (refused || !chunk.problem);
        if (chunk.refused) chunk.problem.reset();
    }

    // Takes a chunk's elements in the array now open, as if read here.
    ChunkTaken take_chunk(ElementChunk& chunk) {
        for (std::size_t i = 0; i < chunk.balance_count; ++i) {
            const Balance& balance = chunk.balances[i];
            parsed_.balances.add(balance.loan, balance.concept_code, balance.balance);
        }
        const std::size_t loans_before = parsed_.loans;
        for (std::size_t i = 0; i < chunk.loan_count; ++i) {
            Loan& loan = chunk.loans[i];
            loan.index = parsed_.loans++;
            note_loan_concept(chunk.loan_concepts[i], loan.index);
            if (!loans_.loan(loan, chunk.loan_concepts[i])) {
                stopped_ = true;
                return ChunkTaken::Stopped;
            }
        }
        parsed_.loans = loans_before + chunk.loans_begun;
        Frame& array = top();
        if (chunk.problem) {
            array.elements += chunk.problem_elements;
            const std::string& where = chunk.problem->place;
            fail(place(depth_) + where.substr(std::min(chunk.problem_prefix, where.size())),
                 chunk.problem->what);
            return ChunkTaken::Problem;
        }
        if (chunk.refused || chunk.elements == 0) return ChunkTaken::Refused;
        array.elements += chunk.elements;
        return ChunkTaken::Taken;
    }

    std::optional<RunFileProblem> take_problem() { return std::move(problem_); }
    bool stopped() const noexcept { return stopped_; }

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
    bool number_float(double value, std::string_view raw) {
        JsonNumber number;
        number.kind = JsonNumber::Kind::Real;
        number.real_value = value;
        number.raw = raw;
        return number_value(number);
    }

    bool string(std::string_view value) {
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
                return true;
            case Slot::BalanceConcept:
                pending_balance_.concept_code = value;
                return true;
            case Slot::LoanConcept:
                loan_concept_.assign(value);
                return true;
            case Slot::Field:
                return string_field(value);
            default:
                return wrong_type(slot, JsonKind::String);
        }
    }

    bool binary() { return fail(place(depth_), "a binary value has no place in a run file"); }

    bool start_object(std::size_t /*elements*/) {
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

    bool start_array(std::size_t /*elements*/) {
        const Slot slot = begin_value();
        switch (slot) {
            case Slot::Balances:
                return push_array(slot, Slot::Balance);
            case Slot::Concepts:
                return push_array(slot, Slot::Concept);
            case Slot::Loans:
                loans_.loans_begin(parsed_);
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
                // The document's reader notes a chunk's concepts as it takes them.
                if (chunk_ == nullptr) note_loan_concept(loan_concept_, loan_.index);
                if (!loans_.loan(loan_, loan_concept_)) {
                    stopped_ = true;
                    return false;
                }
                break;
            }
            case Slot::Balance:
                for (std::size_t i = 0; i < std::size(kBalanceKeys); ++i) {
                    if ((frame.seen & bit(i)) == 0) return missing(kBalanceKeys[i].key);
                }
                if (keep_balances_ && chunk_ != nullptr) {
                    keep_chunk_balance();
                } else if (keep_balances_) {
                    parsed_.balances.add(pending_balance_.loan, pending_balance_.concept_code,
                                         pending_balance_.balance);
                }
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

    // A number too large for a real.
    bool number_overflow(std::string_view token) {
        begin_value();
        return fail(place(depth_), printable(token, 64) + " is not a finite number");
    }

    bool syntax_error(const LineColumn& at, std::string_view what) {
        return fail("line " + std::to_string(at.line) + ", column " + std::to_string(at.column),
                    syntax_message(what));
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
        frame.last_field = 0;
        frame.follows = nullptr;
        return true;
    }

    // Keeps the first loan of each "concept"; the code of the loan before
    // is known to be kept already.
    void note_loan_concept(std::string_view code, std::size_t index) {
        if (has_last_loan_concept_ && same_text(code, last_loan_concept_)) return;
        const auto at = parsed_.loan_concepts.lower_bound(code);
        if (at == parsed_.loan_concepts.end() || at->first != code)
            parsed_.loan_concepts.emplace_hint(at, code, index);
        last_loan_concept_.assign(code);
        has_last_loan_concept_ = true;
    }

    void keep_chunk_balance() {
        ElementChunk& chunk = *chunk_;
        if (chunk.balance_count == chunk.balances.size()) chunk.balances.emplace_back();
        Balance& kept = chunk.balances[chunk.balance_count++];
        kept.loan = pending_balance_.loan;
        kept.concept_code = pending_balance_.concept_code;
        kept.balance = pending_balance_.balance;
    }

    // For each field of `record` (and its start), the field that followed it last.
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
            if (same_text(keys[i].key, name))
                return known_key(frame, i, keys[i].key, keys[i].slot, nullptr);
        }
        return unknown_key(frame, name);
    }

    bool record_key(Frame& frame, std::string_view name) {
        const auto fields = frame.record->fields;
        // Records repeat their keys in one order: try the field that followed
        // the last one before looking through them all.
        std::size_t& guess = frame.follows[frame.last_field];
        if (guess < fields.size() && same_text(fields[guess].name, name)) {
            frame.last_field = guess + 1;
            return known_key(frame, guess, fields[guess].name, Slot::Field, &fields[guess]);
        }
        // A loan's "concept" names no field: before looking through them all.
        if (frame.container == Slot::Loan && same_text(name, kLoanConceptKey))
            return known_key(frame, kLoanConceptBit, kLoanConceptKey, Slot::LoanConcept, nullptr);
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (same_text(fields[i].name, name)) {
                guess = i;
                frame.last_field = i + 1;
                return known_key(frame, i, fields[i].name, Slot::Field, &fields[i]);
            }
        }
        return unknown_key(frame, name);
    }

    bool known_key(Frame& frame, std::size_t index, std::string_view name, Slot slot,
                   const FieldSpec* field) {
        frame.has_key = true;
        frame.key_is_owned = false;
        frame.key = name;
        if ((frame.seen & bit(index)) != 0) return fail(place(depth_), "duplicate key");
        frame.seen |= bit(index);
        if (frame.container == Slot::Document && (frame.seen & bit(kLoansKey)) != 0 &&
            index != kLoansKey) {
            parsed_.keys_after_loans = true;
        }
        frame.value_slot = slot;
        frame.field = field;
        return true;
    }

    bool own_key(Frame& frame, std::string_view name, bool given_before, Slot slot) {
        frame.has_key = true;
        frame.key_is_owned = true;
        frame.owned_key = name;
        if (given_before) return fail(place(depth_), "duplicate key");
        frame.value_slot = slot;
        return true;
    }

    bool unknown_key(Frame& frame, std::string_view name) {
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
        const std::string_view text = before_nul(value);
        if (auto why = misfit(text, field.width)) return fail(place(depth_), std::move(*why));
        records::set_text(frame.buffer, field, text);
        return true;
    }

    bool store_text(std::string& target, std::string_view value, std::size_t room) {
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
        if (chunk_ != nullptr) {
            // Its place within the array is renamed by the document's reader.
            chunk_->problem_elements = frames_[1].elements;
            chunk_->problem_prefix = place(2).size();
        }
        problem_ = RunFileProblem{std::move(where), std::move(what)};
        return false;
    }

    ParsedRunFile& parsed_;
    LoanHandler& loans_;
    const bool keep_balances_;
    std::array<Frame, kMaxDepth> frames_{};
    std::size_t depth_ = 0;
    Balance pending_balance_;
    Loan loan_;
    std::string loan_concept_;
    std::string last_loan_concept_;
    bool has_last_loan_concept_ = false;
    ElementChunk* chunk_ = nullptr;  // the chunk read, for a chunk's reader
    std::array<std::pair<const RecordSpec*, std::vector<std::size_t>>, 4> follows_{};
    std::optional<RunFileProblem> problem_;
    bool stopped_ = false;
};

// nlohmann's SAX interface over the reader, with its messages of syntax errors.
class ExactEvents {
public:
    ExactEvents(DocumentReader& reader, RunFileInput& input) : reader_(reader), input_(input) {}

    bool null() { return reader_.null(); }
    bool boolean(bool value) { return reader_.boolean(value); }
    bool number_integer(std::int64_t value) { return reader_.number_integer(value); }
    bool number_unsigned(std::uint64_t value) { return reader_.number_unsigned(value); }
    bool number_float(double value, const std::string& raw) {
        return reader_.number_float(value, raw);
    }
    bool string(std::string& value) { return reader_.string(value); }
    bool binary(nlohmann::json::binary_t& /*value*/) { return reader_.binary(); }
    bool start_object(std::size_t /*elements*/) { return reader_.start_object(0); }
    bool start_array(std::size_t /*elements*/) { return reader_.start_array(0); }
    bool key(std::string& name) { return reader_.key(name); }
    bool end_object() { return reader_.end_object(); }
    bool end_array() { return reader_.end_array(); }

    bool parse_error(std::size_t position, const std::string& last_token,
                     const nlohmann::detail::exception& error) {
        constexpr int kNumberOverflow = 406;
        if (error.id == kNumberOverflow) return reader_.number_overflow(last_token);
        return reader_.syntax_error(input_.line_column(position), error.what());
    }

private:
    DocumentReader& reader_;
    RunFileInput& input_;
};

// Whether `text` is well-formed UTF-8 (no overlong form, no surrogate,
// nothing past U+10FFFF), as the exact parser requires of every string.
bool is_utf8_slow(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* const end = p + text.size();
    while (p != end) {
        // Eight ASCII bytes at a time, as most texts are.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if ((word & 0x8080808080808080u) != 0) break;
            p += 8;
        }
        if (p == end) break;
        const unsigned lead = *p;
        if (lead < 0x80) {
            ++p;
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
            return false;
        }
        if (static_cast<std::size_t>(end - p) < length) return false;
        if (p[1] < low || p[1] > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
        }
        p += length;
    }
    return true;
}

// The same, at once for a text of ASCII bytes (nearly every text): the
// bytes OR-ed a word at a time, words overlapping at the end.
inline bool is_utf8(std::string_view text) noexcept {
    const char* p = text.data();
    const std::size_t size = text.size();
    std::uint64_t bits = 0;
    if (size >= 8) {
        std::uint64_t word;
        for (std::size_t i = 0; i + 8 < size; i += 8) {
            std::memcpy(&word, p + i, 8);
            bits |= word;
        }
        std::memcpy(&word, p + size - 8, 8);
        bits |= word;
    } else if (size >= 4) {
        std::uint32_t head;
        std::uint32_t tail;
        std::memcpy(&head, p, 4);
        std::memcpy(&tail, p + size - 4, 4);
        bits = head | tail;
    } else {
        for (std::size_t i = 0; i < size; ++i) bits |= static_cast<unsigned char>(p[i]);
    }
    if ((bits & 0x8080808080808080u) == 0) return true;
    return is_utf8_slow(text);
}

// RapidJSON's SAX interface over the reader. Numbers come as their text and
// are read as nlohmann reads them. RapidJSON checks no encoding here: a text
// that is not well-formed UTF-8 once unescaped (raw bytes, or an escaped lone
// surrogate, which RapidJSON takes) stops the reading so that the exact
// parser says what is wrong.
class ElementArrays;

class FastEvents {
public:
    explicit FastEvents(DocumentReader& reader) : reader_(reader) {}
    // The document's events, its big arrays read by `arrays` from `stream`.
    FastEvents(DocumentReader& reader, ElementArrays& arrays, BlockStream& stream)
        : reader_(reader), arrays_(&arrays), stream_(&stream) {}
    // A chunk's events: its own '[' and ']' around the elements are not the document's.
    struct Chunk {};
    FastEvents(DocumentReader& reader, Chunk)
        : reader_(reader), chunk_(true), wrapper_open_(false) {}

    bool refused() const noexcept { return refused_; }

    bool Null() { return reader_.null(); }
    bool Bool(bool value) { return reader_.boolean(value); }
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(std::int64_t) { return false; }
    bool Uint64(std::uint64_t) { return false; }
    bool Double(double) { return false; }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        const std::string_view token{text, length};
        const char* const end = text + length;
        bool integral = true;
        for (const char c : token) integral = integral && c != '.' && c != 'e' && c != 'E';
        if (integral) {
            // As nlohmann: a whole number that fits 64 bits stays whole.
            if (token.front() == '-') {
                std::int64_t value = 0;
                const auto [stop, error] = std::from_chars(text, end, value);
                if (error == std::errc{} && stop == end) return reader_.number_integer(value);
            } else {
                std::uint64_t value = 0;
                const auto [stop, error] = std::from_chars(text, end, value);
                if (error == std::errc{} && stop == end) return reader_.number_unsigned(value);
            }
        }
        double value = 0;
        const auto [stop, error] = std::from_chars(text, end, value);
        if (error != std::errc{} || stop != end) {
            // Out of range either way: strtod gives what nlohmann takes (an
            // infinity, or the nearest real to a tiny number).
            number_text_.assign(token);
            value = std::strtod(number_text_.c_str(), nullptr);
        }
        if (!std::isfinite(value)) return reader_.number_overflow(token);
        return reader_.number_float(value, token);
    }
    bool String(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        const std::string_view value{text, length};
        if (!is_utf8(value)) return refuse();
        return reader_.string(value);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        const std::string_view name{text, length};
        if (!is_utf8(name)) return refuse();
        return reader_.key(name);
    }
    bool StartObject() { return reader_.start_object(0); }
    bool EndObject(rapidjson::SizeType /*members*/) { return reader_.end_object(); }
    bool StartArray() {
        if (!wrapper_open_) {
            wrapper_open_ = true;
            return true;
        }
        if (!reader_.start_array(0)) return false;
        if (arrays_ == nullptr) return true;
        const std::optional<Slot> array = reader_.element_array_opened();
        return !array || read_elements(*array);
    }
    bool EndArray(rapidjson::SizeType /*elements*/) {
        if (chunk_ && reader_.at_elements()) return true;
        return reader_.end_array();
    }

private:
    bool refuse() noexcept {
        refused_ = true;
        return false;
    }

    bool read_elements(Slot array);

    DocumentReader& reader_;
    ElementArrays* arrays_ = nullptr;
    BlockStream* stream_ = nullptr;
    const bool chunk_ = false;
    bool wrapper_open_ = true;  // false until a chunk's '[' has come
    std::string number_text_;
    bool refused_ = false;
};

constexpr unsigned kFastFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseInsituFlag;

// Parses a chunk's elements, on a thread of their own.
void parse_chunk(ElementChunk& chunk) {
    chunk.loan_count = 0;
    chunk.balance_count = 0;
    ParsedRunFile own;
    ChunkLoans loans{chunk};
    DocumentReader reader{own, loans, chunk};
    FastEvents events{reader, FastEvents::Chunk{}};
    rapidjson::InsituStringStream in{chunk.bytes.data()};
    rapidjson::Reader json;
    const bool read = !json.Parse<kFastFlags>(in, events).IsError();
    reader.end_chunk(read, events.refused());
}

#ifdef TALVO_RUN_FILE_CHUNK
// Chunks of a few elements, parsed on the reading thread (the fuzz targets).
constexpr std::size_t kChunkBytes = TALVO_RUN_FILE_CHUNK;
unsigned element_workers() noexcept {
    return 0;
}
constexpr bool kChunksInline = true;
#else
constexpr std::size_t kChunkBytes = std::size_t{32} << 10;
// Besides the reading thread and the settling one, a few: more would wait
// for the reading thread, which cuts the chunks.
unsigned element_workers() noexcept {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores >= 3 ? std::min(cores - 2, 4U) : 0;
}
constexpr bool kChunksInline = false;
#endif
// The reading thread scans the bytes this many at a time, so that a chunk
// ends soon after it reaches its size.
constexpr std::size_t kScanBytes = std::max<std::size_t>(kChunkBytes / 2, 1);
// A loan or balance is a few hundred bytes. An element longer than this
// (nested arrays, a text of megabytes) is left to the exact parser, which
// reads as it goes: a chunk would hold it whole before saying what is wrong.
constexpr std::size_t kLongestElement = std::max<std::size_t>(32 * kChunkBytes, 1 << 10);

// The elements of "balances" and "loans", parsed a chunk at a time on a few
// threads: the reading thread cuts the array's bytes between elements, the
// workers parse the chunks, and the document's reader takes what they gave
// in order. A document that is not well-formed fails in a chunk, or in the
// document's parser where the array ends, and goes to the exact parser; one
// well-formed reads as it would in one pass, problems included.
class ElementArrays {
public:
    explicit ElementArrays(unsigned workers)
        : work_(workers, std::size_t{workers} + 2, parse_chunk) {}

    // Reads the elements of the array just opened, up to its closer (left
    // for the document's parser).
    ChunkTaken read(BlockStream& stream, DocumentReader& reader, Slot array) {
        ElementSplitter splitter;
        ElementChunk* chunk = &begin(array, reader.keep_balances(), {});
        bool given = false;
        std::size_t cut =
            ElementSplitter::npos;  // in chunk->bytes: the last comma between elements
        for (;;) {
            std::string_view piece = stream.untaken();
            if (piece.empty()) break;  // the input ended in the array
            piece = piece.substr(0, kScanBytes);
            const ElementSplitter::Found found = splitter.scan(piece);
            const std::size_t taken = std::min(found.end, piece.size());
            if (found.last_comma != ElementSplitter::npos)
                cut = chunk->bytes.size() + found.last_comma;
            chunk->bytes.insert(chunk->bytes.end(), piece.data(), piece.data() + taken);
            stream.skip(taken);
            if (found.end != ElementSplitter::npos) break;
            if (cut == ElementSplitter::npos && chunk->bytes.size() > kLongestElement)
                return ChunkTaken::Refused;
            if (cut == ElementSplitter::npos || chunk->bytes.size() < kChunkBytes) continue;
            carry_.assign(chunk->bytes.begin() + static_cast<std::ptrdiff_t>(cut) + 1,
                          chunk->bytes.end());
            chunk->bytes.resize(cut);
            close(*chunk);
            if (const ChunkTaken taken_in = give(reader); taken_in != ChunkTaken::Taken)
                return taken_in;
            given = true;
            chunk = &begin(array, reader.keep_balances(), carry_);
            cut = ElementSplitter::npos;
        }
        const bool blank = std::all_of(chunk->bytes.begin() + 1, chunk->bytes.end(), [](char c) {
            return c == ' ' || c == '\n' || c == '\r' || c == '\t';
        });
        // Blanks alone are an empty array; after a comma they are an element
        // missing, which parsing the chunk finds.
        if (!given && blank) return ChunkTaken::Taken;
        close(*chunk);
        if (const ChunkTaken taken_in = give(reader); taken_in != ChunkTaken::Taken)
            return taken_in;
        while (work_.any_given()) {
            if (const ChunkTaken taken_in = take_oldest(reader); taken_in != ChunkTaken::Taken)
                return taken_in;
        }
        return ChunkTaken::Taken;
    }

private:
    ElementChunk& begin(Slot array, bool keep_balances, const std::vector<char>& carried) {
        ElementChunk& chunk = work_.fresh();
        chunk.array = array;
        chunk.keep_balances = keep_balances;
        chunk.bytes.clear();
        chunk.bytes.push_back('[');
        chunk.bytes.insert(chunk.bytes.end(), carried.begin(), carried.end());
        return chunk;
    }

    static void close(ElementChunk& chunk) {
        chunk.bytes.push_back(']');
        chunk.bytes.push_back('\0');
    }

    // Hands the chunk filled (and closed) over, taking the chunks done meanwhile.
    ChunkTaken give(DocumentReader& reader) {
        while (!work_.has_room()) {
            if (const ChunkTaken taken = take_oldest(reader); taken != ChunkTaken::Taken)
                return taken;
        }
        work_.submit();
        while (work_.oldest_done()) {
            if (const ChunkTaken taken = take_oldest(reader); taken != ChunkTaken::Taken)
                return taken;
        }
        return ChunkTaken::Taken;
    }

    ChunkTaken take_oldest(DocumentReader& reader) {
        const ChunkTaken taken = reader.take_chunk(work_.oldest());
        work_.release();
        return taken;
    }

    OrderedWork<ElementChunk> work_;
    std::vector<char> carry_;
};

bool FastEvents::read_elements(Slot array) {
    switch (arrays_->read(*stream_, reader_, array)) {
        case ChunkTaken::Taken:
            return true;
        case ChunkTaken::Refused:
            return refuse();
        case ChunkTaken::Problem:
        case ChunkTaken::Stopped:
            break;
    }
    return false;
}

}  // namespace

DocumentOutcome parse_run_document(std::istream& in, JsonParser parser, ParsedRunFile& parsed,
                                   LoanHandler& loans, bool keep_balances) {
    DocumentReader reader{parsed, loans, keep_balances};
    DocumentOutcome outcome;
    if (parser == JsonParser::Fast) {
        BlockSource source{in};
        BlockStream stream{source};
        const unsigned workers = element_workers();
        std::optional<ElementArrays> arrays;
        if (workers > 0 || kChunksInline) arrays.emplace(workers);
        FastEvents events = arrays ? FastEvents{reader, *arrays, stream} : FastEvents{reader};
        rapidjson::Reader json;
        const bool read = !json.Parse<kFastFlags>(stream, events).IsError();
        outcome.read_error = source.read_error();
        outcome.stopped = reader.stopped();
        if (read && stream.at_end()) return outcome;
        if (outcome.stopped || !outcome.read_error.empty()) return outcome;
        // A problem the reader found is the same for both parsers; a syntax
        // error is worded by the exact one.
        outcome.problem = reader.take_problem();
        outcome.ask_exact = !outcome.problem || events.refused();
        if (outcome.ask_exact) outcome.problem.reset();
        return outcome;
    }
    RunFileInput input{in};
    ExactEvents events{reader, input};
    const bool read = nlohmann::json::sax_parse(input.begin(), RunFileInput::end(), &events,
                                                nlohmann::json::input_format_t::json,
                                                /*strict=*/true, /*ignore_comments=*/false);
    outcome.read_error = input.read_error();
    outcome.stopped = reader.stopped();
    if (read && input.last_was_nul()) {
        // Only whitespace may follow the document, and a NUL byte is none.
        const LineColumn at = input.line_column(input.consumed());
        outcome.problem = RunFileProblem{
            "line " + std::to_string(at.line) + ", column " + std::to_string(at.column),
            "syntax error: unexpected NUL byte; expected end of input"};
        return outcome;
    }
    if (read || outcome.stopped) return outcome;
    outcome.problem = reader.take_problem();
    if (!outcome.problem)
        outcome.problem = RunFileProblem{"top level", "the parser stopped without saying why"};
    return outcome;
}

}  // namespace talvo::standin
