/*
 * Writes a synthetic payroll as JSON text straight to a stream, holding no loans in memory. The
 * header, settings and concepts are fixed apart from the trace and method switches; then one pass
 * writes the balances and a second the loans. Both passes derive the path, concept and loan number
 * from the index alone, which is what keeps each loan matched to its balance, and makes the same
 * shape give the same bytes.
 */
#include "payroll_generator.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace talvo::bench {
namespace {

bool is_day_count(Path path) noexcept {
    return path == Path::DayCountDue || path == Path::DayCountNotDue;
}

// The concept a path's loans belong to.
std::string_view concept_of(Path path) noexcept {
    switch (path) {
        case Path::NoInterest:
            return "PRES";
        case Path::PeriodicCompound:
            return "PCMP";
        case Path::WithCharge:
            return "PCAR";
        // Simple interest and both day-count paths share this concept: the method setting and the
        // loan's dates tell them apart, not the concept.
        default:
            return "PSIM";
    }
}

// Written once per payroll, so the method, D or N, holds for every loan in it.
void write_settings(std::ostream& out, bool day_count, bool trace) {
    const char* debug = trace ? "1" : "0";
    out << "  \"settings\": {\"MSP:DEBUGTALVO\": \"" << debug << "\", \"MSP:TpCalcInt\": \""
        << (day_count ? "D" : "N") << "\"},\n"
        << "  \"concept_settings\": {\n"
        << "    \"ISIM\": {\"MSP:TipInt\": \"S\", \"MSP:Debug\": \"" << debug << "\"},\n"
        << "    \"ICMP\": {\"MSP:TipInt\": \"A\", \"MSP:NPer\": \"12\", \"MSP:Debug\": \"" << debug
        << "\"}\n  },\n";
}

void write_concepts(std::ostream& out) {
    out << "  \"concepts\": [\n"
        << "    {\"CMP:CONCEPTO\": \"PRES\", \"CMP:CPTO_I\": \"\", \"CMP:CPTO_C\": \"\"},\n"
        << "    {\"CMP:CONCEPTO\": \"PSIM\", \"CMP:CPTO_I\": \"ISIM\", \"CMP:CPTO_C\": \"\"},\n"
        << "    {\"CMP:CONCEPTO\": \"PCMP\", \"CMP:CPTO_I\": \"ICMP\", \"CMP:CPTO_C\": \"\"},\n"
        << "    {\"CMP:CONCEPTO\": \"PCAR\", \"CMP:CPTO_I\": \"ISIM\", \"CMP:CPTO_C\": \"CARG\", "
           "\"CMP:Vlr_Minimo\": 1000}\n  ],\n";
}

void write_loan(std::ostream& out, std::size_t i, Path path) {
    char number[24];
    // Must stay the same format as in write_balance, or loans and balances no longer match. The
    // buffer fits "P-", the 20 digits of the largest 64-bit index and the terminator.
    std::snprintf(number, sizeof number, "P-%07zu", i);
    const bool not_due = path == Path::DayCountNotDue;
    // With MSP:Per_I at 30 and the period ending 2024-03-31, interest last taken on 2024-02-29
    // reaches 2024-03-30 and is due; from 2024-03-15 it reaches 2024-04-14 and is not.
    out << "    {\"concept\": \"" << concept_of(path) << "\", \"MSP:EMPLEADO\": \"E-" << i
        << "\", \"MSP:PRESTAMO\": \"" << number
        << "\", \"MSP:Pag_Interes\": \"V\", \"MSP:I\": 24, \"MSP:Cuota\": " << 40000 + i % 20000
        << ", \"MSP:Tipo_Ano\": \"J\", \"MSP:F_Prestamo\": \"2024-01-15\", \"MSP:F_Ult_Int\": \""
        << (not_due ? "2024-03-15" : "2024-02-29") << "\", \"MSP:Per_I\": 30";
    if (path == Path::WithCharge) out << ", \"MSP:Vlr_Base\": 2000000, \"MSP:Prc_Cargo\": 1.5";
    out << "}";
}

void write_balance(std::ostream& out, std::size_t i, Path path) {
    char number[24];
    std::snprintf(number, sizeof number, "P-%07zu", i);
    // The sum is done before the text is appended: index 7 gives 1000007.4.
    out << "    {\"loan\": \"" << number << "\", \"concept\": \"" << concept_of(path)
        << "\", \"balance\": " << 1000000 + i << ".4}";
}

}  // namespace

std::string_view path_name(Path path) noexcept {
    switch (path) {
        case Path::NoInterest:
            return "no_interest";
        case Path::PeriodicSimple:
            return "periodic_simple";
        case Path::PeriodicCompound:
            return "periodic_compound";
        case Path::DayCountDue:
            return "day_count_due";
        case Path::DayCountNotDue:
            return "day_count_not_due";
        case Path::WithCharge:
            return "with_charge";
    }
    return "?";
}

void write_payroll(std::ostream& out, const PayrollShape& shape) {
    // Checked before any output, since path_of takes a remainder by the number of paths.
    if (shape.paths.empty()) throw std::invalid_argument{"a payroll needs at least one path"};
    const bool day_count = std::any_of(shape.paths.begin(), shape.paths.end(), is_day_count);
    const auto path_of = [&](std::size_t i) { return shape.paths[i % shape.paths.size()]; };

    out << "{\n  \"GLO:ANO\": \"2024\", \"GLO:MES\": \"03\",\n"
        << "  \"CPR:RECORD\": {\"CPR:F_Ini\": \"2024-03-01\", \"CPR:F_Fin\": \"2024-03-31\"},\n"
        << "  \"TNM:RECORD\": {\"TNM:Dias\": 30, \"TNM:Fct_Num\": 1, \"TNM:Fct_Den\": 30},\n";
    write_settings(out, day_count, shape.trace);
    write_concepts(out);
    out << "  \"balances\": [\n";
    for (std::size_t i = 0; i < shape.loans; ++i) {
        write_balance(out, i, path_of(i));
        // JSON allows no comma after the last element; zero loans simply leave both arrays empty.
        out << (i + 1 < shape.loans ? ",\n" : "\n");
    }
    out << "  ],\n  \"loans\": [\n";
    for (std::size_t i = 0; i < shape.loans; ++i) {
        write_loan(out, i, path_of(i));
        out << (i + 1 < shape.loans ? ",\n" : "\n");
    }
    out << "  ]\n}\n";
}

}  // namespace talvo::bench
