// One loan explained: settled again on its own with every trace setting
// answered on, so that its trace lines show whatever the run's settings say.
//
// API
//   LoanExplanation explain_loan(data, loan, procedure, posted = nullptr)
//     Settles `loan` of the run `data` alone, twice, through `procedure`:
//     once as the run would, and once with "MSP:DEBUGTALVO", "Msp:DEBUG"
//     (for CMP:CONCEPTO) and "MSP:Debug" (for CMP:CPTO_I) answered "1".
//     Returns the buffers as positioned, the normal call (postings, service
//     calls with arguments and answers, the two loan fields as left), the
//     traced call (its trace lines and postings), the postings checked
//     against (`posted`: what the run posted for this loan, say read back
//     from a saved run; when null, the normal call's) and whether both calls
//     posted exactly those. Throws SettlementError like settle(); must not
//     run while another settlement runs.
//   CallResult settle_alone(data, loan, procedure, service_log)
//     Settles `loan` of `data` alone, as the run would: the entry of the
//     other calls, for a loan settled again with its inputs changed.
//   bool same_postings(a, b)
//     Same count, and pairwise the same TAB_N:Concepto and the same
//     TAB_N:Valor bit for bit (the other entry bytes are the host's).
//   std::vector<FieldValue> fields_of(record spec, buffer)
//     Every field of a record layout, by name, read from a buffer.
//   const std::vector<std::string_view>& trace_setting_names()
//     The three settings answered on, for messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/records.h"
#include "standin/run_data.h"
#include "standin/settle/settlement.h"
#include "talvo/talvo.h"

namespace talvo::standin {

// A record field as read from a buffer: a text (up to its NUL or room), a
// real, a whole number or a stored date.
struct FieldValue {
    std::string_view name;
    std::variant<std::string, double, std::int32_t, records::StoredDate> value;
};

std::vector<FieldValue> fields_of(const records::RecordSpec& record, const unsigned char* buffer);

struct LoanExplanation {
    LoanBuffer loan{};                // MSP:RECORD as positioned, before the call
    ConceptBuffer concept_record{};   // CMP:RECORD as positioned
    CallResult normal;                // the call as the run settles it, service calls logged
    CallResult traced;                // the call with every trace setting answered on
    std::vector<EntryBuffer> posted;  // what both calls are checked against
    bool postings_equal = false;      // both calls posted `posted`
};

LoanExplanation explain_loan(const RunData& data, const Loan& loan, talvo_procedure procedure,
                             const std::vector<EntryBuffer>* posted = nullptr);

CallResult settle_alone(const RunData& data, const Loan& loan, talvo_procedure procedure,
                        ServiceLog service_log = ServiceLog::Kept);

bool same_postings(const std::vector<EntryBuffer>& a, const std::vector<EntryBuffer>& b) noexcept;

// "MSP:DEBUGTALVO" (system), "Msp:DEBUG" (loan concept), "MSP:Debug"
// (interest concept).
const std::vector<std::string_view>& trace_setting_names();

}  // namespace talvo::standin
