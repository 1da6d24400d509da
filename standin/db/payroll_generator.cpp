/*
 * Fills a new database with made-up payroll data drawn from one seeded engine. generate_payroll()
 * takes the fixed part (period, payroll type, settings, concepts) from shared_data(), which draws
 * nothing, and writes it first; then it makes the loans one by one, each followed by its balance.
 * All draws come from the same Draw object in turn, so one draw added or dropped changes the loans
 * that follow it.
 */
#include "standin/db/payroll_generator.h"

#include <array>
#include <cstdio>
#include <random>

#include "core/dates.h"
#include "core/records.h"
#include "standin/db/payroll_writer.h"
#include "standin/output/progress.h"

namespace talvo::standin::db {
namespace {

// The engine's output is fixed by the standard, unlike the distributions'.
class Draw {
public:
    explicit Draw(std::uint64_t seed) : engine_(seed) {}
    // A whole number from `low` to `high`.
    std::int64_t between(std::int64_t low, std::int64_t high) {
        // Both ends can come up: between(1, 6) has a span of 6, a remainder of 0 to 5, and so a
        // result of 1 to 6. `high` must not be below `low`: one below would make the span 0, a
        // division by zero. A call takes one engine value whatever its range.
        const auto span = static_cast<std::uint64_t>(high - low) + 1;
        return low + static_cast<std::int64_t>(engine_() % span);
    }
    bool chance(int percent) { return between(1, 100) <= percent; }

private:
    std::mt19937_64 engine_;
};

records::StoredDate date(std::int64_t year, unsigned month, unsigned day) {
    return dates::stored_date(static_cast<std::int32_t>(dates::day_number_of(year, month, day)));
}

struct ConceptKind {
    const char* code;
    const char* interest;
    const char* charge;
    double minimum;
    std::int64_t low;  // instalment range, whole units
    std::int64_t high;
};

// A loan's kind is drawn as an index into this table, and the concepts get their positions in the
// same order, so reordering it changes what a seed gives.
constexpr std::array<ConceptKind, 4> kConcepts{{
    {"PRES", "INT", "CARG", 100000, 20000, 150000},
    {"VIV", "INTV", "", 0, 150000, 900000},
    {"AUTO", "INTA", "CARG", 500000, 60000, 400000},
    {"ANT", "", "", 0, 10000, 80000},
}};

RunData shared_data() {
    RunData data;
    data.glo_ano = "2024";
    data.glo_mes = "03";
    records::set(data.period, records::CPR_F_Ini, date(2024, 3, 1));
    records::set(data.period, records::CPR_F_Fin, date(2024, 3, 31));
    records::set(data.payroll_type, records::TNM_Dias, 30.0);
    records::set(data.payroll_type, records::TNM_Fct_Num, 1.0);
    records::set(data.payroll_type, records::TNM_Fct_Den, 30.0);
    data.settings = {{"MSP:DEBUGTALVO", "0"}, {"MSP:TpCalcInt", "N"}};
    data.concept_settings = {{"INT", {{"MSP:TipInt", "A"}, {"MSP:NPer", "12"}}},
                             {"INTV", {{"MSP:TipInt", "S"}}},
                             {"INTA", {{"MSP:TipInt", "A"}, {"MSP:NPer", "12"}}}};
    for (const ConceptKind& kind : kConcepts) {
        ConceptBuffer& record = data.concepts.emplace_back();
        records::set(record, records::CMP_CONCEPTO, kind.code);
        records::set(record, records::CMP_CPTO_I, kind.interest);
        records::set(record, records::CMP_CPTO_C, kind.charge);
        records::set(record, records::CMP_Vlr_Minimo, kind.minimum);
    }
    return data;
}

LoanBuffer loan_record(Draw& draw, std::int64_t number, std::int64_t employees,
                       const ConceptKind& kind, double& balance) {
    LoanBuffer loan{};
    LoanBuffer& record = loan;
    char text[32];
    std::snprintf(text, sizeof text, "E-%06lld",
                  static_cast<long long>(draw.between(1, employees)));
    records::set(record, records::MSP_EMPLEADO, text);
    std::snprintf(text, sizeof text, "L-%08lld", static_cast<long long>(number));
    records::set(record, records::MSP_PRESTAMO, text);
    const auto year = draw.between(2019, 2023);
    // Days stop at 28, which every month has, so any month drawn makes a real date.
    records::set(record, records::MSP_F_Prestamo,
                 date(year, static_cast<unsigned>(draw.between(1, 12)),
                      static_cast<unsigned>(draw.between(1, 28))));
    const double cuota = static_cast<double>(draw.between(kind.low, kind.high));
    const double total = cuota * static_cast<double>(draw.between(12, 120));
    // Between 5 and 100 percent stays open, so no balance is zero. An instalment of 20000 times 12
    // makes a total of 240000; at 25 percent, 60000 is open and 180000 is paid.
    balance = total * static_cast<double>(draw.between(5, 100)) / 100.0;
    records::set(record, records::MSP_MONTO_T, total);
    records::set(record, records::MSP_ACUM_PAG, total - balance);
    records::set(record, records::MSP_Cuota, cuota);
    // The second draw is made only when the first succeeds: about 59.5 percent get V, 25.5 percent
    // A and 15 percent an empty text.
    records::set(record, records::MSP_Pag_Interes,
                 draw.chance(85) ? (draw.chance(70) ? "V" : "A") : "");
    records::set(record, records::MSP_I, static_cast<double>(draw.between(60, 360)) / 10.0);
    records::set(record, records::MSP_Tipo_Ano, draw.chance(50) ? "J" : "C");
    // About four loans in five get the day before the period starts; in the others both fields
    // stay as `loan{}` left them.
    if (draw.chance(80)) {
        records::set(record, records::MSP_F_Ult_Int, date(2024, 2, 29));
        records::set(record, records::MSP_Per_I, std::int32_t{30});
    }
    if (*kind.charge != '\0') {
        records::set(record, records::MSP_Vlr_Base, total);
        records::set(record, records::MSP_Prc_Cargo,
                     static_cast<double>(draw.between(0, 20)) / 10.0);
    }
    return loan;
}

}  // namespace

NewDatabaseSummary generate_payroll(const std::string& path, std::int64_t loans,
                                    std::uint64_t seed) {
    const RunData data = shared_data();
    Progress progress{"loans", loans};
    create_payroll_database(path, [&](Connection& connection) {
        PayrollWriter writer{connection};
        writer.period(kGeneratedPeriod, data);
        writer.payroll_type(kGeneratedPayrollType, data.payroll_type);
        writer.settings(data);
        for (std::size_t i = 0; i < data.concepts.size(); ++i) {
            writer.concept_row(static_cast<std::int64_t>(i + 1), data.concepts[i]);
        }
        Draw draw{seed};
        // The one added keeps the range from being empty: 10 loans share 6 employees, 1 loan has
        // 1. Another loan count with the same seed therefore changes the employee numbers, but not
        // the other values of the loans both runs have.
        const std::int64_t employees = loans / 2 + 1;
        for (std::int64_t position = 1; position <= loans; ++position) {
            const ConceptKind& kind =
                kConcepts[static_cast<std::size_t>(draw.between(0, kConcepts.size() - 1))];
            double balance = 0;
            const LoanBuffer record = loan_record(draw, position, employees, kind, balance);
            writer.loan(position, kind.code, record);
            // The loan number is read back from the record, so that the balance carries the same
            // text as its loan.
            writer.balance(position,
                           Balance{std::string{records::get(record, records::MSP_PRESTAMO)},
                                   kind.code, balance});
            progress.step();
        }
        writer.flush();
        progress.finishing();
    });
    return {kGeneratedPeriod, kGeneratedPayrollType, loans,
            static_cast<std::int64_t>(data.concepts.size()), loans};
}

}  // namespace talvo::standin::db
