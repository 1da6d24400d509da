// The settlement with fake procedures that use the host ABI as the module
// does: postings, positioned buffers, loan fields, trace records, the gate.
#include "standin/settle/settlement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/dates.h"
#include "fake_posting.h"
#include "run_builder.h"
#include "standin/libs/hostrt_control.h"
#include "standin/run_file/run_file_reader.h"
#include "talvo/host_abi.h"

namespace {

using namespace talvo;
using standin::RunFileLoanSource;
using test_support::concept_buffer;
using test_support::entry_of;
using test_support::loan;
using Entries = std::vector<std::pair<std::string, double>>;

unsigned char* instance(const talvo_host_item& item) {
    // Asks for the host item anew on each call and casts its untyped storage to bytes, which the
    // record views and the memcpy calls below work on.
    return static_cast<unsigned char*>(hostrt_instance(&item));
}

const records::HostView<records::RecordId::Entry> g_entry{kelm_tab_n_entry};

// The posting rule: concept code, amount, append; nothing else of the buffer.
void post(std::string_view code, double amount) {
    // A longer code is cut to its first four characters, so "01234" is posted as "0123"; a shorter
    // or empty one passes unchanged, because substr clamps the length.
    test_support::post(code.substr(0, 4), amount);
}

// The trace-line rule: cut at 1500 or padded with blanks to 1500, then appended.
void trace(std::string_view message) {
    unsigned char* record = instance(kelm_rru_record);
    // Bounds the copy by the record size, so a message of 1600 characters writes 1500 bytes and
    // nothing behind the record.
    const std::size_t n = std::min<std::size_t>(message.size(), TALVO_RRU_RECORD_MIN_SIZE);
    std::memcpy(record, message.data(), n);
    // The padding also wipes what a longer message left in the same buffer; for a message of 1500
    // or more its length is zero.
    std::memset(record + n, ' ', TALVO_RRU_RECORD_MIN_SIZE - n);
    // The call is handed the file item and not the text, so the record has to be filled before it.
    hostrt_add(hostrt_instance(&kelm_rru_file));
}

// Reduces raw buffers to pairs of code and amount in the same order, so that a test can state them
// as literals. Other bytes of a buffer take no part in such a comparison and need a check of their
// own.
Entries entries(const std::vector<standin::EntryBuffer>& buffers) {
    Entries result;
    for (const standin::EntryBuffer& buffer : buffers) result.push_back(entry_of(buffer));
    return result;
}

standin::RunResult settle(const standin::RunData& data, std::vector<standin::Loan> loans,
                          talvo_procedure procedure) {
    // The source takes over this function's own copy of the loans, so a test that passes a named
    // vector still has it afterwards.
    RunFileLoanSource source{std::move(loans)};
    return standin::settle(data, source, procedure);
}

// Posts MSP:Cuota under CMP:CONCEPTO and MSP:I under CMP:CPTO_I, each when > 0.
void post_instalment_and_rate() {
    const records::HostView<records::RecordId::Loan> msp{instance(kelm_msp_record)};
    const records::HostView<records::RecordId::Concept> cmp{instance(kelm_cmp_record)};
    // Zero and negative amounts post nothing. A loan with 6.25 and 24 gives two postings, the
    // instalment first; one with -1 and 1.5 gives the second alone.
    if (records::get(msp, records::MSP_Cuota) > 0) {
        post(records::get(cmp, records::CMP_CONCEPTO), records::get(msp, records::MSP_Cuota));
    }
    if (records::get(msp, records::MSP_I) > 0) {
        post(records::get(cmp, records::CMP_CPTO_I), records::get(msp, records::MSP_I));
    }
}

// All cases go through one run, so the queue grows from loan to loan while each call must report
// its own postings alone. The expected queue is the cases' postings strung together: PRES 50000,
// 0123 6.25, INT 24, INT 1.5.
TEST(Settlement, CollectsEachCallsPostingsBehindThoseAlreadyQueued) {
    struct Case {
        double cuota;
        double rate;
        std::size_t concept_index;
        Entries postings;
    };
    const Case cases[] = {
        {50000, 0, 0, {{"PRES", 50000}}},
        {0, 0, 0, {}},
        {6.25, 24, 1, {{"0123", 6.25}, {"INT", 24}}},  // a code of 5 is stored as its first 4
        {-1, 1.5, 0, {{"INT", 1.5}}},
    };
    standin::RunData data;
    // Only the third case uses index 1, whose code is one character too long for a posting.
    data.concepts = {concept_buffer("PRES", "INT"), concept_buffer("01234", "INT")};
    std::vector<standin::Loan> loans;
    Entries queue;
    for (const Case& c : cases) {
        // The vector's size before the push is the index of the case, so the loans are numbered 0
        // to 3 and named P-0 to P-3, which the checks after the run rely on.
        loans.push_back(
            loan(loans.size(), "P-" + std::to_string(loans.size()), c.cuota, c.concept_index));
        records::set(loans.back().record, records::MSP_I, c.rate);
        queue.insert(queue.end(), c.postings.begin(), c.postings.end());
    }

    const standin::RunResult result = settle(data, loans, &post_instalment_and_rate);

    // The second loan posts nothing and must still have its call, with an empty list. An assertion
    // that stops the test here keeps the loop below from indexing past a shorter result.
    ASSERT_EQ(result.calls.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(result.calls[i].index, i);
        EXPECT_EQ(result.calls[i].loan, "P-" + std::to_string(i));
        EXPECT_EQ(result.calls[i].employee, "E-" + std::to_string(i));
        EXPECT_EQ(entries(result.calls[i].postings), cases[i].postings) << "loan " << i;
    }
    EXPECT_EQ(entries(result.queue), queue);
}

void post_three() {
    // Three different amounts in one call, so that a lost, doubled or reordered posting shows in
    // the comparison.
    post("INT", 1);
    post("PRES", 2);
    post("CARG", 3);
}

TEST(Settlement, EntriesCarryBytes5To12AsTheEntryBufferHeldThem) {
    const unsigned char host_bytes[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x7F, 0xFF};
    // Eight bytes from offset 5 fill bytes 5 to 12. They are set before the run, and post() leaves
    // them alone, so all three entries must carry them.
    std::memcpy(kelm_tab_n_entry + 5, host_bytes, sizeof host_bytes);
    standin::RunData data;
    data.concepts = {concept_buffer("PRES")};

    const standin::RunResult result = settle(data, {loan(0, "P-0")}, &post_three);
    // The entry buffer outlives this test, so the pattern is cleared for the tests that follow.
    // Clearing it before the checks also means that the entries must hold copies of the bytes and
    // not refer to the buffer.
    std::memset(kelm_tab_n_entry, 0, sizeof kelm_tab_n_entry);

    ASSERT_EQ(result.queue.size(), 3u);
    EXPECT_EQ(entries(result.queue), (Entries{{"INT", 1}, {"PRES", 2}, {"CARG", 3}}));
    for (const standin::EntryBuffer& entry : result.queue) {
        EXPECT_EQ(std::memcmp(entry.data() + 5, host_bytes, sizeof host_bytes), 0);
    }
    // With a single loan, the postings of its call and the whole queue are the same entries,
    // compared here byte for byte.
    EXPECT_EQ(result.calls[0].postings, result.queue);
}

// What the fake procedure saw of the host's data on its call.
struct Seen {
    std::string prestamo, concept_code, ano, mes;
    std::int32_t period_start = 0, period_end = 0;
    double days = 0;
    // Compares all members, which lets the test check whole vectors of sightings, order included.
    bool operator==(const Seen&) const = default;
};
// A procedure is a plain function without arguments, so what it sees has to leave it through a
// global. The test empties it before its run.
std::vector<Seen> g_seen;

void look_at_the_buffers() {
    const records::HostView<records::RecordId::Period> cpr{instance(kelm_cpr_record)};
    const records::HostView<records::RecordId::Loan> msp{instance(kelm_msp_record)};
    const records::HostView<records::RecordId::Concept> cmp{instance(kelm_cmp_record)};
    const records::HostView<records::RecordId::PayrollType> tnm{instance(kelm_tnm_record)};
    // The texts are copied into strings, because the buffers are positioned anew for the next
    // loan. Dates are turned into day numbers, which compare as plain integers.
    g_seen.push_back({std::string{records::get(msp, records::MSP_PRESTAMO)},
                      std::string{records::get(cmp, records::CMP_CONCEPTO)}, kelm_glo_ano,
                      kelm_glo_mes, dates::day_number(records::get(cpr, records::CPR_F_Ini)),
                      dates::day_number(records::get(cpr, records::CPR_F_Fin)),
                      records::get(tnm, records::TNM_Dias)});
}

TEST(Settlement, PositionsTheBuffersOnEachLoanItsConceptThePeriodAndThePayrollType) {
    standin::RunData data;
    data.glo_ano = "2024";
    data.glo_mes = "03";
    // Day numbers count single days, so adding 30 to 1 March gives 31 March, the end of the
    // period.
    const std::int32_t march_1 = static_cast<std::int32_t>(dates::day_number_of(2024, 3, 1));
    records::set(data.period, records::CPR_F_Ini, dates::stored_date(march_1));
    records::set(data.period, records::CPR_F_Fin, dates::stored_date(march_1 + 30));
    records::set(data.payroll_type, records::TNM_Dias, 30.0);
    data.concepts = {concept_buffer("PRES"), concept_buffer("VIV"), concept_buffer("")};
    g_seen.clear();

    // The last argument is the index into the concepts. The order 1, 0, 2 differs from that of the
    // loans, so taking the concept by the loan's own position would give PRES for P-0 instead of
    // VIV. The third concept has an empty code, which must replace the PRES of the loan before.
    settle(data, {loan(0, "P-0", 1, 1), loan(1, "P-1", 1, 0), loan(2, "P-2", 1, 2)},
           &look_at_the_buffers);

    const auto seen = [&](std::string prestamo, std::string code) {
        return Seen{prestamo, code, "2024", "03", march_1, march_1 + 30, 30.0};
    };
    EXPECT_EQ(g_seen,
              (std::vector<Seen>{seen("P-0", "VIV"), seen("P-1", "PRES"), seen("P-2", "")}));
}

// Fills in MSP:Per_I and MSP:F_Ult_Int when empty, as the day-count method does.
void fill_in_the_loan_fields() {
    const records::HostView<records::RecordId::Loan> msp{instance(kelm_msp_record)};
    // Zero stands for empty here, and the test is for equality: -7 counts as filled in and stays.
    if (records::get(msp, records::MSP_Per_I) == 0) records::set(msp, records::MSP_Per_I, 30);
    if (records::get(msp, records::MSP_F_Ult_Int) == records::StoredDate{}) {
        // When the loan date is empty too, the copy leaves the field empty, as in the last case of
        // the test below.
        records::set(msp, records::MSP_F_Ult_Int, records::get(msp, records::MSP_F_Prestamo));
    }
}

TEST(Settlement, ReadsTheTwoLoanFieldsBackAsTheCallLeftThem) {
    const auto date = [](int y, unsigned m, unsigned d) {
        return dates::stored_date(static_cast<std::int32_t>(dates::day_number_of(y, m, d)));
    };
    struct Case {
        std::int32_t per_i;
        records::StoredDate f_prestamo, f_ult_int;
        std::int32_t per_i_after;
        records::StoredDate f_ult_int_after;
    };
    // The first loan has both fields empty and gets 30 and its own loan date. The second has both
    // filled and keeps them. The third keeps -7 and an empty date.
    const Case cases[] = {
        {0, date(2024, 1, 15), {}, 30, date(2024, 1, 15)},
        {15, date(2024, 1, 15), date(2024, 2, 29), 15, date(2024, 2, 29)},
        {-7, {}, {}, -7, {}},
    };
    standin::RunData data;
    data.concepts = {concept_buffer("PRES")};
    std::vector<standin::Loan> loans;
    for (const Case& c : cases) {
        loans.push_back(loan(loans.size(), "P"));
        records::set(loans.back().record, records::MSP_Per_I, c.per_i);
        records::set(loans.back().record, records::MSP_F_Prestamo, c.f_prestamo);
        records::set(loans.back().record, records::MSP_F_Ult_Int, c.f_ult_int);
    }

    const standin::RunResult result = settle(data, loans, &fill_in_the_loan_fields);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(result.calls[i].per_i, cases[i].per_i_after) << i;
        EXPECT_EQ(result.calls[i].f_ult_int, cases[i].f_ult_int_after) << i;
    }
}

std::vector<std::string> g_messages;

void trace_the_messages() {
    for (const std::string& message : g_messages) trace(message);
}

TEST(Settlement, KeepsEachTraceRecordAsItsLineWithoutTrailingBlanks) {
    // Cut at 1500, this leaves the L and 1499 times a; the last 100 characters, the Z among them,
    // are lost.
    const std::string long_message = "L" + std::string(1598, 'a') + "Z";  // 1600 characters
    g_messages = {long_message, std::string(20, 'b'), " INICIA TALVO P-0  ", "", "   "};
    standin::RunData data;
    data.concepts = {concept_buffer("PRES")};

    const standin::RunResult result = settle(data, {loan(0, "P-0")}, &trace_the_messages);

    // Blanks in front are kept. Blanks at the end of a message look the same as padding and go
    // with it, so an empty message and one of three blanks both come back as an empty line, yet
    // each still counts as a line.
    EXPECT_EQ(result.calls[0].trace,
              (std::vector<std::string>{long_message.substr(0, 1500), std::string(20, 'b'),
                                        " INICIA TALVO P-0", "", ""}));
}

class FailingSource final : public standin::LoanSource {
public:
    bool next(standin::Loan& next) override {
        // Three loans, numbered 0 to 2, are handed out before the fourth request throws, so the
        // failure comes in the middle of a run.
        if (handed_ == 3) throw std::runtime_error{"the database went away"};
        next = loan(handed_++, "P");
        return true;
    }

private:
    std::size_t handed_ = 0;
};

TEST(Settlement, ReportsAFailingLoanSourceInsteadOfAShortRun) {
    standin::RunData data;
    data.concepts = {concept_buffer("PRES")};
    FailingSource source;
    // The exception must reach the caller; a result holding the postings of the first three loans
    // would look like a complete run.
    EXPECT_THROW(standin::settle(data, source, &post_three), std::runtime_error);
}

TEST(Settlement, RefusesALoanWhoseConceptIsMissing) {
    standin::RunData data;
    data.concepts = {concept_buffer("PRES")};
    // The first loan is valid and the second asks for concept 5 where index 0 alone exists, so the
    // refusal must not depend on the first loan being wrong.
    EXPECT_THROW(settle(data, {loan(0, "P", 1, 0), loan(1, "P", 1, 5)}, &post_three),
                 standin::SettlementError);
}

}  // namespace
