/*
 * Takes a run document from JSON text to settled results within the test process, and picks out of
 * them what tests compare. A test alters the basic document and hands it on; it is dumped to text
 * and read by the real run-file reader, so the reader's rules apply to it as to a file. The
 * settlement then calls the module once for each loan, and the remaining helpers reduce a call to
 * its postings or service names.
 */
#include "settle_harness.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/records.h"
#include "talvo/talvo.h"

namespace talvo::testing {

Json base_run() {
    return Json::parse(R"({
      "GLO:ANO": "2024", "GLO:MES": "03",
      "CPR:RECORD": {"CPR:F_Ini": "2024-03-01", "CPR:F_Fin": "2024-03-31"},
      "TNM:RECORD": {"TNM:Dias": 30, "TNM:Fct_Num": 1, "TNM:Fct_Den": 30},
      "settings": {"MSP:TpCalcInt": "N"},
      "concept_settings": {},
      "balances": [{"loan": "P-1", "concept": "PRES", "balance": 1000000}],
      "concepts": [{"CMP:CONCEPTO": "PRES", "CMP:CPTO_I": "INT", "CMP:CPTO_C": ""}],
      "loans": [{"concept": "PRES", "MSP:PRESTAMO": "P-1", "MSP:EMPLEADO": "E-1",
                 "MSP:Pag_Interes": "A", "MSP:I": 12, "MSP:Cuota": 50000}]
    })");
}

standin::RunFile read_run(const Json& run) {
    std::istringstream in{run.dump()};
    return standin::read_run_file("test.json", in);
}

standin::RunResult settle_run(const Json& run) {
    standin::RunFile file = read_run(run);
    // Only the loans are moved out; `file.data` stays whole for the settlement in the next line.
    standin::RunFileLoanSource loans{std::move(file.loans)};
    return standin::settle(file.data, loans, &TALVO);
}

standin::CallResult settle_one(const Json& run) {
    standin::RunResult result = settle_run(run);
    EXPECT_EQ(result.calls.size(), 1u);
    // EXPECT_EQ notes a wrong count but goes on, so a run without calls gives an empty result here
    // instead of reading the front of an empty vector.
    return result.calls.empty() ? standin::CallResult{} : std::move(result.calls.front());
}

std::vector<Posting> postings_of(const std::vector<standin::EntryBuffer>& entries) {
    std::vector<Posting> out;
    for (const standin::EntryBuffer& entry : entries) {
        out.emplace_back(std::string{records::get(entry, records::TAB_N_Concepto)},
                         records::get(entry, records::TAB_N_Valor));
    }
    return out;
}

double posted_under(const standin::CallResult& call, const std::string& code) {
    for (const Posting& p : postings_of(call.postings)) {
        // The first posting under the code decides; later ones under the same code are not added
        // to it.
        if (p.first == code) return p.second;
    }
    return 0;
}

void expect_interest_over(Json run, const PeriodCase& c) {
    // `run` is a copy, so the caller's document keeps its own period. The period record is
    // replaced whole, while the lines below set single keys: the 1 and 30 of TNM:Fct_Num and
    // TNM:Fct_Den stay as the caller gave them. Only the first loan gets the year basis.
    run["CPR:RECORD"] = {{"CPR:F_Ini", c.start}, {"CPR:F_Fin", c.end}};
    run["TNM:RECORD"]["TNM:Dias"] = c.most_days;
    run["loans"][0]["MSP:Tipo_Ano"] = c.year_basis;
    EXPECT_EQ(posted_under(settle_one(run), "INT"), c.interest) << c.name;
}

std::vector<std::string> service_names(const standin::CallResult& call) {
    std::vector<std::string> names;
    for (const standin::ServiceCall& s : call.services) {
        names.emplace_back(standin::service_name(s.service));
    }
    return names;
}

}  // namespace talvo::testing
