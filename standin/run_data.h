// What the stand-in host settles: the run's shared data, the loans, and the
// results of each call. Filled by a reader (run file, database) and consumed
// by the settlement; records are held as the raw buffers the module sees.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/records.h"
#include "talvo/host_abi.h"

namespace talvo::standin {

template <typename Value>
using NameMap = std::map<std::string, Value, std::less<>>;

using LoanBuffer = records::RecordBuffer<records::RecordId::Loan>;
using ConceptBuffer = records::RecordBuffer<records::RecordId::Concept>;
using PeriodBuffer = records::RecordBuffer<records::RecordId::Period>;
using PayrollTypeBuffer = records::RecordBuffer<records::RecordId::PayrollType>;
using EntryBuffer = records::RecordBuffer<records::RecordId::Entry>;

// What O_SLDMSP returns for one loan number and concept code.
struct Balance {
    std::string loan;
    std::string concept_code;
    double balance = 0;
};

// Everything of a run but its loans: small, held whole in memory.
struct RunData {
    std::string glo_ano;
    std::string glo_mes;
    PeriodBuffer period{};
    PayrollTypeBuffer payroll_type{};
    NameMap<std::string> settings;                   // LEERVSV: name -> value
    NameMap<NameMap<std::string>> concept_settings;  // VARCPTGEN: code -> name -> value
    std::vector<ConceptBuffer> concepts;             // CMP:RECORD buffers
};

struct Loan {
    std::size_t index = 0;  // position in the run's `loans`
    LoanBuffer record{};
    std::size_t concept_index = 0;  // into RunData::concepts
    // Every balance pair whose loan number is this loan's MSP:PRESTAMO; O_SLDMSP
    // is always asked for the loan being settled, so these answer it.
    std::vector<Balance> balances;
};

// Loans in run order, one at a time, so that a run of any size needs no more
// memory than the loans being settled.
class LoanSource {
public:
    virtual ~LoanSource() = default;
    // Fills `loan` with the next loan; false when there are no more.
    virtual bool next(Loan& loan) = 0;
};

// A run file read whole.
struct RunFile {
    RunData data;
    std::vector<Loan> loans;
};

enum class Service : std::uint8_t { LEERVSV, VARCPTGEN, O_SLDMSP };

// The service's name in the host's ABI.
constexpr std::string_view service_name(Service service) noexcept {
    switch (service) {
        case Service::LEERVSV:
            return "LEERVSV";
        case Service::VARCPTGEN:
            return "VARCPTGEN";
        case Service::O_SLDMSP:
            return "O_SLDMSP";
    }
    return "";
}

// An argument as passed: omitted, a text, or an option byte.
using ServiceArg = std::variant<std::monostate, std::string, std::uint8_t>;

struct ServiceCall {
    Service service{};
    std::vector<ServiceArg> args;
    std::variant<std::string, double> result;
};

// What one call of the module did.
struct CallResult {
    std::size_t index = 0;
    std::string loan;  // MSP:PRESTAMO and MSP:EMPLEADO as positioned
    std::string employee;
    std::vector<EntryBuffer> postings;  // appended by this call, in order
    std::vector<std::string> trace;     // RRU:Linea of each record, trailing blanks removed
    records::StoredDate f_ult_int;      // the two loan fields as the call left them
    std::int32_t per_i = 0;
    std::vector<ServiceCall> services;  // in call order
};

}  // namespace talvo::standin
