/*
 * Settles one loan apart from its run, once with the run's own data and once with an altered copy,
 * and checks what both calls posted against a reference list. explain_loan() drives this:
 * settle_alone() feeds the loan to settle() through a source that ends after one loan,
 * traced_data() makes the altered copy, and same_postings() judges both results. The caller's run
 * data is only read. fields_of() stands apart and turns a raw record buffer into named values.
 */
#include "standin/settle/explain.h"

#include <cstring>
#include <utility>

namespace talvo::standin {
namespace {

constexpr std::string_view kSystemTrace = "MSP:DEBUGTALVO";
constexpr std::string_view kConceptTrace = "Msp:DEBUG";
constexpr std::string_view kInterestTrace = "MSP:Debug";

// Hands out one loan, once.
class OneLoan : public LoanSource {
public:
    explicit OneLoan(const Loan& loan) : loan_(loan) {}
    bool next(Loan& loan) override {
        if (given_) return false;
        loan = loan_;
        given_ = true;
        return true;
    }

private:
    // A reference, not a copy: the loan must outlive this source, which holds in settle_alone()
    // because the source is local to it.
    const Loan& loan_;
    bool given_ = false;
};

// The run's data with the three trace settings answered "1" for this loan's
// two concepts, whatever the run gives.
RunData traced_data(const RunData& data, const Loan& loan) {
    RunData traced = data;
    // Overwrites rather than inserts, since a plain insert would leave a value the run already
    // gives, such as "0", in force.
    traced.settings.insert_or_assign(std::string{kSystemTrace}, "1");
    // explain_loan() refuses such an index before it gets here; without a concept there is no code
    // to file the other two settings under.
    if (loan.concept_index < data.concepts.size()) {
        const ConceptBuffer& concept_record = data.concepts[loan.concept_index];
        const std::string own{records::get(concept_record, records::CMP_CONCEPTO)};
        const std::string interest{records::get(concept_record, records::CMP_CPTO_I)};
        // The lookup by concept code creates an entry for a concept that has no settings of its
        // own yet.
        traced.concept_settings[own].insert_or_assign(std::string{kConceptTrace}, "1");
        traced.concept_settings[interest].insert_or_assign(std::string{kInterestTrace}, "1");
    }
    return traced;
}

}  // namespace

CallResult settle_alone(const RunData& data, const Loan& loan, talvo_procedure procedure,
                        ServiceLog service_log) {
    OneLoan source{loan};
    RunResult result = settle(data, source, procedure, service_log);
    // One loan in must give one call out; this also keeps front() below from reading an empty
    // list.
    if (result.calls.size() != 1) throw SettlementError{"the loan was not settled"};
    return std::move(result.calls.front());
}

// Returns the fields in layout order. The buffer must hold the whole record, and the names are
// views, so the layout's names must outlive the result.
std::vector<FieldValue> fields_of(const records::RecordSpec& record, const unsigned char* buffer) {
    std::vector<FieldValue> fields;
    fields.reserve(record.fields.size());
    for (const records::FieldSpec& field : record.fields) {
        FieldValue& out = fields.emplace_back();
        out.name = field.name;
        switch (field.kind) {
            case records::FieldKind::Text:
                out.value = std::string{records::get_text(buffer, field)};
                break;
            case records::FieldKind::Real:
                out.value = records::get_real(buffer, field);
                break;
            case records::FieldKind::Integer:
                out.value = records::get_integer(buffer, field);
                break;
            case records::FieldKind::Date:
                out.value = records::get_date(buffer, field);
                break;
        }
    }
    return fields;
}

bool same_postings(const std::vector<EntryBuffer>& a, const std::vector<EntryBuffer>& b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (records::get(a[i], records::TAB_N_Concepto) !=
            records::get(b[i], records::TAB_N_Concepto)) {
            return false;
        }
        // Comparing bytes is stricter than == on doubles: 0.0 and -0.0 count as different, while a
        // NaN equals another with the same bits.
        const std::size_t at = records::TAB_N_Valor.offset;
        if (std::memcmp(a[i].data() + at, b[i].data() + at, sizeof(double)) != 0) return false;
    }
    return true;
}

LoanExplanation explain_loan(const RunData& data, const Loan& loan, talvo_procedure procedure,
                             const std::vector<EntryBuffer>* posted) {
    // Checked before the index is used below: with 3 concepts, 0 to 2 pass and 3 throws.
    if (loan.concept_index >= data.concepts.size()) {
        throw SettlementError{"loan " + std::to_string(loan.index) + " names no concept"};
    }
    LoanExplanation explanation;
    explanation.loan = loan.record;
    explanation.concept_record = data.concepts[loan.concept_index];
    explanation.normal = settle_alone(data, loan, procedure);
    explanation.traced = settle_alone(traced_data(data, loan), loan, procedure);
    // Without a posted list the normal call is compared with itself, so postings_equal then
    // depends on the traced call alone.
    explanation.posted = posted != nullptr ? *posted : explanation.normal.postings;
    explanation.postings_equal = same_postings(explanation.normal.postings, explanation.posted) &&
                                 same_postings(explanation.traced.postings, explanation.posted);
    return explanation;
}

const std::vector<std::string_view>& trace_setting_names() {
    static const std::vector<std::string_view> kNames{kSystemTrace, kConceptTrace, kInterestTrace};
    return kNames;
}

}  // namespace talvo::standin
