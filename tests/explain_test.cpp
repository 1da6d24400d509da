// One loan explained with the real module: trace lines whatever the run's
// settings, the same postings as the run, the buffers and calls as they were.
#include "standin/settle/explain.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>

#include "settle_harness.h"
#include "standin/run_file/run_file_reader.h"

namespace {

using namespace talvo;
namespace harness = talvo::testing;
using harness::Json;

// Settles a two-loan run, has the second loan explained, and compares the explanation with what
// the run itself did for that loan. The same Json feeds both sides: settle_run takes it directly,
// while read_run turns it into text and parses it again to get the data and the loan that
// explain_loan needs. An explanation holds a normal call, which must match the run, and a traced
// call, which must show the trace lines even if the run switches them off. The last test checks
// the comparison of postings on hand-made entry buffers.
standin::RunFile read_run(const Json& run) {
    std::istringstream in{run.dump()};
    return standin::read_run_file("explain.json", in);
}

// Returns the first field with that name. A name not found gives "(missing)", so the failed
// comparison shows what happened; a field that holds something other than text makes std::get
// throw.
std::string text_field(const std::vector<standin::FieldValue>& fields, std::string_view name) {
    for (const standin::FieldValue& field : fields) {
        if (field.name == name) return std::get<std::string>(field.value);
    }
    return "(missing)";
}

// A run with a second loan, so that the one explained is not the first.
Json two_loan_run() {
    Json run = harness::base_run();
    // A copy, not a reference: the first loan must stay as it is, and the push_back below may move
    // the array's elements.
    Json second = run["loans"][0];
    second["MSP:PRESTAMO"] = "P-2";
    second["MSP:EMPLEADO"] = "E-2";
    second["MSP:Cuota"] = 20000;
    run["loans"].push_back(second);
    run["balances"].push_back({{"loan", "P-2"}, {"concept", "PRES"}, {"balance", 400000}});
    return run;
}

TEST(Explain, TracesALoanOfAnUntracedRunAndPostsWhatTheRunPosted) {
    const Json run = two_loan_run();
    const standin::RunFile file = read_run(run);
    const standin::RunResult settled = harness::settle_run(run);
    ASSERT_EQ(settled.calls.size(), 2u);
    // The run must be untraced for this loan; otherwise the trace lines found below would not
    // prove that the explanation switched tracing on itself.
    ASSERT_TRUE(settled.calls[1].trace.empty());

    const standin::LoanExplanation explained =
        standin::explain_loan(file.data, file.loans[1], &TALVO);
    EXPECT_TRUE(explained.postings_equal);
    EXPECT_EQ(harness::postings_of(explained.normal.postings),
              harness::postings_of(settled.calls[1].postings));
    EXPECT_TRUE(explained.normal.trace.empty());
    // The start line, the settings line and the four lines of the periodic method.
    ASSERT_EQ(explained.traced.trace.size(), 6u);
    // rfind with position 0 looks at the start of the line alone, so this is a test for a prefix;
    // the amounts and dates after it are left open.
    EXPECT_EQ(explained.traced.trace[0].rfind(" INICIA TALVO P-2 EMPLEADO E-2 ", 0), 0u)
        << explained.traced.trace[0];

    // The normal call's services answer as the run does: tracing off.
    ASSERT_FALSE(explained.normal.services.empty());
    const standin::ServiceCall& first = explained.normal.services.front();
    EXPECT_EQ(std::get<std::string>(first.args.at(0)), "MSP:DEBUGTALVO");
    EXPECT_EQ(std::get<std::string>(first.result), "0");
    // Tracing changes the answers to the switches, not the questions: both calls must ask the same
    // services in the same order.
    EXPECT_EQ(harness::service_names(explained.normal), harness::service_names(explained.traced));

    const auto loan_fields = standin::fields_of(records::kLoanRecord, explained.loan.data());
    EXPECT_EQ(text_field(loan_fields, "MSP:PRESTAMO"), "P-2");
    EXPECT_EQ(text_field(loan_fields, "MSP:Pag_Interes"), "A");
    const auto concept_fields =
        standin::fields_of(records::kConceptRecord, explained.concept_record.data());
    EXPECT_EQ(text_field(concept_fields, "CMP:CPTO_I"), "INT");
}

TEST(Explain, TraceLinesAreTheTracedRunsWhateverTheRunsTraceSettings) {
    Json traced_run = two_loan_run();
    traced_run["settings"]["MSP:DEBUGTALVO"] = "1";
    // Interest lines have their own switch under the interest concept. It is spelled "MSP:Debug"
    // there and "Msp:DEBUG" under PRES; the two are separate names, so making them alike would
    // leave one of them without effect.
    traced_run["concept_settings"]["INT"] = {{"MSP:Debug", "1"}};
    const standin::RunResult traced = harness::settle_run(traced_run);
    ASSERT_EQ(traced.calls.size(), 2u);
    ASSERT_FALSE(traced.calls[1].trace.empty());

    // Settings that switch tracing off in every way the module reads them.
    const char* const offs[] = {"0", "", "No", "256"};
    for (const char* off : offs) {
        SCOPED_TRACE(off);
        Json run = two_loan_run();
        run["settings"]["MSP:DEBUGTALVO"] = off;
        run["concept_settings"]["PRES"] = {{"Msp:DEBUG", off}};
        run["concept_settings"]["INT"] = {{"MSP:Debug", off}};
        const standin::RunFile file = read_run(run);
        const standin::LoanExplanation explained =
            standin::explain_loan(file.data, file.loans[1], &TALVO);
        // Compares the whole trace, line by line, with that of a run which had both switches on,
        // so amounts and order count as well as the number of lines.
        EXPECT_EQ(explained.traced.trace, traced.calls[1].trace);
        EXPECT_TRUE(explained.postings_equal);
    }
}

TEST(Explain, APostingThatDiffersFromTheRunsIsReported) {
    const Json run = two_loan_run();
    const standin::RunFile file = read_run(run);
    const standin::RunResult settled = harness::settle_run(run);
    // P-1 has an instalment of 50,000 and P-2 one of 20,000, so these postings can't pass for
    // those of the loan explained.
    const auto other = settled.calls[0].postings;  // P-1's, not P-2's
    const standin::LoanExplanation explained =
        standin::explain_loan(file.data, file.loans[1], &TALVO, &other);
    EXPECT_FALSE(explained.postings_equal);
    // The postings handed in are kept apart from those of the normal call, so a caller can show
    // both sides of a difference.
    EXPECT_EQ(harness::postings_of(explained.posted), harness::postings_of(other));
    EXPECT_EQ(harness::postings_of(explained.normal.postings),
              harness::postings_of(settled.calls[1].postings));
    // What the run posted for this very loan checks out.
    EXPECT_TRUE(standin::explain_loan(file.data, file.loans[1], &TALVO, &settled.calls[1].postings)
                    .postings_equal);
}

TEST(Explain, SamePostingsComparesCodesAndAmountsInOrder) {
    const auto entry = [](std::string_view code, double amount, unsigned char filler) {
        standin::EntryBuffer buffer{};
        // Fills the whole buffer before the two fields are set, so the filler stays in the bytes
        // that neither field covers.
        buffer.fill(filler);
        records::set(buffer, records::TAB_N_Concepto, code);
        records::set(buffer, records::TAB_N_Valor, amount);
        return buffer;
    };
    using Entries = std::vector<standin::EntryBuffer>;
    const Entries base{entry("INT", 10, 0), entry("PRES", 5, 0)};
    EXPECT_TRUE(standin::same_postings(base, base));
    // The host's bytes between the two fields take no part.
    EXPECT_TRUE(standin::same_postings(base, {entry("INT", 10, 7), entry("PRES", 5, 9)}));
    const struct {
        const char* name;
        Entries other;
    } differing[] = {
        {"an amount", {entry("INT", 10, 0), entry("PRES", 5.000000001, 0)}},
        {"a code", {entry("INTA", 10, 0), entry("PRES", 5, 0)}},
        {"the order", {entry("PRES", 5, 0), entry("INT", 10, 0)}},
        {"one less", {entry("INT", 10, 0)}},
        {"one more", {entry("INT", 10, 0), entry("PRES", 5, 0), entry("X", 0.0, 0)}},
    };
    for (const auto& c : differing) {
        EXPECT_FALSE(standin::same_postings(base, c.other)) << c.name;
    }
    // 0.0 and -0.0 are equal under ==, yet they must be reported as different, so the amounts
    // can't be compared with plain ==.
    EXPECT_FALSE(standin::same_postings({entry("X", 0.0, 0)}, {entry("X", -0.0, 0)}));
}

}  // namespace
