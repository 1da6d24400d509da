// The review page of one run: fed each call's result as the settlement
// hands it over (settle_each's sink), or each loan's postings as a saved run
// or a result document holds them, so that a run of any size needs no more
// than its postings' amounts and the loans the table keeps.
//
// Totals per concept are summed in queue order, exactly as the text report
// sums them, so the page shows the report's figures.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "standin/html/loan_selection.h"
#include "standin/html/review_page.h"
#include "standin/run_data.h"

namespace talvo::standin::html {

// The header facts that the run's own data tells: the period (CPR:F_Ini to
// CPR:F_Fin), GLO:ANO/GLO:MES and the payroll type (its TNM: figures; a
// database caller puts its code in front).
SideFacts run_facts(const RunData& data);

// What each concept code posts, from the run's concepts: "interest"
// (CMP:CPTO_I), "instalment" (CMP:CONCEPTO), "charge" (CMP:CPTO_C).
using ConceptRoles = std::map<std::string, std::string, std::less<>>;
ConceptRoles concept_roles(const RunData& data);
// The role of `code`, trailing blanks ignored; empty when not known.
std::string role_of(const ConceptRoles& roles, std::string_view code);

class RunPageBuilder {
public:
    // `roles` tells what each concept code posts (concept_roles()); a code
    // it does not name shows no role.
    explicit RunPageBuilder(ConceptRoles roles = {});

    // The next call, in loan order.
    void add(const CallResult& call);
    // The next posting of a source that keeps only postings, in queue
    // order: a loan's postings come together (a posting of another loan or
    // employee begins the next loan), and a loan without any is never shown.
    void add_posting(std::string_view loan, std::string_view employee, std::string_view code,
                     double amount);

    // The page; `facts` gets its postings and grand total from the loans
    // added, and its loan count from the calls unless it has one (a saved
    // run knows its loans; a result document's postings do not tell them).
    ReviewPage finish(SideFacts facts) &&;

private:
    void count_posting(std::string_view code, double amount, LoanRow& row);
    void end_posted_loan();

    struct Total {
        std::uint64_t entries = 0;
        double amount = 0;
        std::vector<double> amounts;  // for the histogram
    };
    ConceptRoles roles_;
    std::vector<std::string> order_;  // concept codes in the order of their first entry
    std::map<std::string, Total, std::less<>> totals_;
    std::uint64_t postings_ = 0;
    double grand_total_ = 0;
    bool postings_only_ = false;  // loans added without their calls
    // The loan add_posting() is filling, with its texts as given.
    std::optional<LoanRow> posted_;
    std::string posted_loan_;
    std::string posted_employee_;
    LoanSelection selection_;
};

}  // namespace talvo::standin::html
