// One small run in documents whose top-level keys come in different orders:
// the loans last, first (before the concepts they name) and between the
// balances and the settings. A reader that works as it reads must make the
// same of each.
#pragma once

#include <string>
#include <vector>

namespace talvo::test_support {

inline std::vector<std::string> run_in_key_orders() {
    const std::string year = R"("GLO:ANO": "2024", "GLO:MES": "3")";
    const std::string concepts =
        R"("concepts": [{"CMP:CONCEPTO": "A", "CMP:CPTO_I": "IA"}, {"CMP:CONCEPTO": "B"}])";
    const std::string balances = R"("balances": [{"loan": "P-2", "concept": "B", "balance": 700}, )"
                                 R"({"loan": "P-1", "concept": "A", "balance": 500}])";
    const std::string settings = R"("concept_settings": {"IA": {"MSP:TipInt": "A"}})";
    const std::string loans = R"("loans": [{"concept": "B", "MSP:PRESTAMO": "P-1", )"
                              R"("MSP:Cuota": 40}, {"concept": "A", "MSP:PRESTAMO": "P-2", )"
                              R"("MSP:Cuota": 60, "MSP:I": 12}])";
    return {
        "{" + year + ", " + concepts + ", " + balances + ", " + settings + ", " + loans + "}",
        "{" + loans + ", " + year + ", " + concepts + ", " + balances + ", " + settings + "}",
        "{" + year + ", " + concepts + ", " + balances + ", " + loans + ", " + settings + "}",
    };
}

}  // namespace talvo::test_support
