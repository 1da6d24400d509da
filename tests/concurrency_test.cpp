// Calls of TALVO made on many threads at once, each thread binding its own
// services and trace file: taking turns to post, and all at the same moment.
// Built and run under ThreadSanitizer too (preset tsan), which fails the run
// on any data race.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/dates.h"
#include "core/records.h"
#include "run_builder.h"
#include "settle_harness.h"
#include "standin/libs/hostrt_control.h"
#include "standin/run_data.h"
#include "standin/settle/service_answers.h"
#include "standin/settle/settlement.h"
#include "standin/trailing_blanks.h"
#include "talvo/host_abi.h"
#include "talvo/talvo.h"

namespace talvo::testing {
namespace {

constexpr int kLoans = 120;

std::string loan_number(int i) {
    return "P-" + std::to_string(i);
}

// Loans that each post interest, principal and charge, their amounts told
// apart by the balance and instalment of each loan.
Json many_loans(const char* trace_switch) {
    Json run = base_run();
    run["settings"]["MSP:DEBUGTALVO"] = trace_switch;
    run["concept_settings"]["INT"] = {{"MSP:Debug", trace_switch}};
    run["concepts"][0]["CMP:CPTO_C"] = "CARGO";
    run["balances"] = Json::array();
    run["loans"] = Json::array();
    for (int i = 0; i < kLoans; ++i) {
        run["balances"].push_back(
            {{"loan", loan_number(i)}, {"concept", "PRES"}, {"balance", 100000 + 1000 * i}});
        run["loans"].push_back({{"concept", "PRES"},
                                {"MSP:PRESTAMO", loan_number(i)},
                                {"MSP:EMPLEADO", "E-" + std::to_string(i)},
                                {"MSP:Pag_Interes", "A"},
                                {"MSP:I", 12},
                                {"MSP:Cuota", 1000 + i},
                                {"MSP:Prc_Cargo", 1},
                                {"MSP:Vlr_Base", 30000}});
    }
    return run;
}

// Appends each entry to the vector the current call posts to.
void append_entry(void* context, const unsigned char* entry, std::uint32_t size) {
    auto* postings = *static_cast<std::vector<standin::EntryBuffer>**>(context);
    standin::EntryBuffer& copy = postings->emplace_back();
    std::memcpy(copy.data(), entry, std::min<std::size_t>(size, copy.size()));
}

void trace_into(void* context, const unsigned char* record, std::uint32_t size) {
    ASSERT_EQ(size, std::uint32_t{TALVO_RRU_RECORD_MIN_SIZE});
    (*static_cast<std::vector<std::string>**>(context))
        ->emplace_back(standin::without_trailing_blanks(records::get(
            records::ConstHostView<records::RecordId::Trace>{record}, records::RRU_Linea)));
}

// A host that calls the module on many threads makes the calls take turns
// (they post through one shared entry buffer), each thread with its own
// services, trace file and records. Whatever order the threads get their
// turns in, each loan posts and traces exactly as on one thread.
TEST(ConcurrencyTakingTurns, EachLoanPostsAndTracesAsOnOneThread) {
    constexpr std::size_t kThreads = 8;
    for (const char* trace_switch : {"0", "1"}) {
        SCOPED_TRACE(std::string{"tracing "} + trace_switch);
        const Json run = many_loans(trace_switch);
        // Also sets GLO:ANO and GLO:MES, which stay as they are for the calls below.
        const standin::RunResult one = settle_run(run);
        ASSERT_EQ(one.calls.size(), std::size_t{kLoans});
        ASSERT_EQ(one.queue.size(), std::size_t{3 * kLoans});
        const standin::RunFile file = read_run(run);
        ASSERT_EQ(file.loans.size(), std::size_t{kLoans});

        std::vector<std::vector<standin::EntryBuffer>> postings(kLoans);
        std::vector<std::vector<std::string>> traces(kLoans);
        std::mutex turn;
        std::vector<standin::EntryBuffer>* posting_to = nullptr;  // guarded by turn
        hostrt_set_queue_sink(&append_entry, &posting_to);
        std::barrier start{kThreads};
        const auto settle_share = [&](std::size_t first) {
            standin::ServiceAnswers answers{file.data};
            std::vector<std::string>* tracing_to = nullptr;
            hostrt_set_services(standin::ServiceAnswers::table(), &answers);
            hostrt_open_trace(&trace_into, &tracing_to);
            start.arrive_and_wait();
            for (std::size_t i = first; i < file.loans.size(); i += kThreads) {
                const std::lock_guard lock{turn};
                posting_to = &postings[i];
                tracing_to = &traces[i];
                answers.begin(file.loans[i], nullptr);
                standin::position_buffers(file.data, file.loans[i]);
                TALVO();
                answers.end();
            }
            hostrt_open_trace(nullptr, nullptr);
            hostrt_set_services(nullptr, nullptr);
        };
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < kThreads; ++t) threads.emplace_back(settle_share, t);
        for (std::thread& thread : threads) thread.join();
        hostrt_set_queue_sink(nullptr, nullptr);

        for (std::size_t i = 0; i < std::size_t{kLoans}; ++i) {
            SCOPED_TRACE(loan_number(static_cast<int>(i)));
            EXPECT_EQ(postings_of(postings[i]), postings_of(one.calls[i].postings));
            EXPECT_EQ(traces[i], one.calls[i].trace);
            if (trace_switch[0] == '1') {
                ASSERT_FALSE(traces[i].empty());
                EXPECT_EQ(traces[i].front().rfind(
                              " INICIA TALVO " + loan_number(static_cast<int>(i)) + " ", 0),
                          0u);
            } else {
                EXPECT_TRUE(traces[i].empty());
            }
        }
    }
}

// What one thread of the direct test binds and collects.
struct ThreadRun {
    standin::Loan loan;
    std::vector<standin::ServiceCall> services;
    std::vector<std::string> trace;
    records::StoredDate f_ult_int;
    std::int32_t per_i = 0;
};

void keep_line(void* context, const unsigned char* record, std::uint32_t size) {
    ASSERT_EQ(size, std::uint32_t{TALVO_RRU_RECORD_MIN_SIZE});
    static_cast<ThreadRun*>(context)->trace.emplace_back(
        standin::without_trailing_blanks(records::get(
            records::ConstHostView<records::RecordId::Trace>{record}, records::RRU_Linea)));
}

// Calls of the module on many threads released at the same moment. Postings
// share one entry buffer that only the host can guard, so these loans post
// nothing; everything else of a call (settings, balance, day-count fill-in of
// the loan buffer, trace lines) is the calling thread's own.
TEST(ConcurrencyDirectCalls, EachThreadSeesOnlyItsOwnRecordsAndTraceFile) {
    constexpr int kThreads = 16;
    standin::RunData data;
    records::set(data.period, records::CPR_F_Ini,
                 dates::stored_date(static_cast<std::int32_t>(dates::day_number_of(2024, 3, 1))));
    records::set(data.period, records::CPR_F_Fin,
                 dates::stored_date(static_cast<std::int32_t>(dates::day_number_of(2024, 3, 31))));
    records::set(data.payroll_type, records::TNM_Dias, 30.0);
    data.settings["MSP:DEBUGTALVO"] = "1";
    data.settings["MSP:TpCalcInt"] = "D";
    data.concept_settings["INT"]["MSP:Debug"] = "1";
    // An interest concept but no code for the principal or the charge, and a
    // last interest date far ahead: never due, so no interest either.
    standin::ConceptBuffer concept_record{};
    records::set(concept_record, records::CMP_CPTO_I, "INT");
    data.concepts.push_back(concept_record);

    std::vector<ThreadRun> runs(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        standin::Loan& loan = runs[static_cast<std::size_t>(i)].loan;
        loan.index = static_cast<std::size_t>(i);
        records::set(loan.record, records::MSP_PRESTAMO, loan_number(i));
        records::set(loan.record, records::MSP_EMPLEADO, "E-" + std::to_string(i));
        records::set(loan.record, records::MSP_Pag_Interes, "V");
        records::set(loan.record, records::MSP_Cuota, 1000.0 + i);
        records::set(
            loan.record, records::MSP_F_Prestamo,
            dates::stored_date(static_cast<std::int32_t>(dates::day_number_of(2030 + i, 1, 1))));
    }

    std::barrier start{kThreads};
    const auto call = [&](ThreadRun& run) {
        standin::ServiceAnswers answers{data};
        answers.begin(run.loan, &run.services);
        hostrt_set_services(standin::ServiceAnswers::table(), &answers);
        hostrt_open_trace(&keep_line, &run);
        standin::position_buffers(data, run.loan);
        start.arrive_and_wait();
        for (int repeat = 0; repeat < 20; ++repeat) TALVO();
        const records::ConstHostView<records::RecordId::Loan> loan{
            static_cast<const unsigned char*>(hostrt_instance(&kelm_msp_record))};
        run.f_ult_int = records::get(loan, records::MSP_F_Ult_Int);
        run.per_i = records::get(loan, records::MSP_Per_I);
        hostrt_open_trace(nullptr, nullptr);
        hostrt_set_services(nullptr, nullptr);
        answers.end();
    };
    std::vector<std::thread> threads;
    for (ThreadRun& run : runs) threads.emplace_back(call, std::ref(run));
    for (std::thread& t : threads) t.join();

    for (int i = 0; i < kThreads; ++i) {
        SCOPED_TRACE(i);
        const ThreadRun& run = runs[static_cast<std::size_t>(i)];
        // Each call: the start line, the settings line, the not-due line.
        ASSERT_EQ(run.trace.size(), 3u * 20u);
        const std::string start_line = " INICIA TALVO " + loan_number(i) + " EMPLEADO E-" +
                                       std::to_string(i) + " MSP:Cuota " + std::to_string(1000 + i);
        for (std::size_t line = 0; line < run.trace.size(); line += 3) {
            EXPECT_EQ(run.trace[line].rfind(start_line, 0), 0u) << run.trace[line];
            EXPECT_EQ(run.trace[line + 1].rfind(" PARA EL CONCEPTO DE iNTERES", 0), 0u);
            EXPECT_EQ(run.trace[line + 2].rfind("Prestamo " + loan_number(i) + " empleado E-" +
                                                    std::to_string(i) + " Intereses No Generados",
                                                0),
                      0u)
                << run.trace[line + 2];
        }
        // The loan's own F_Prestamo filled in its own buffer, and the period's 30 days.
        EXPECT_EQ(run.f_ult_int, records::get(run.loan.record, records::MSP_F_Prestamo));
        EXPECT_EQ(run.per_i, 30);
        // Each call asks its own loan's balance twice; 20 calls, 8 services each.
        ASSERT_EQ(run.services.size(), 20u * 8u);
        for (const standin::ServiceCall& s : run.services) {
            if (s.service == standin::Service::O_SLDMSP) {
                EXPECT_EQ(std::get<std::string>(s.args.at(0)), loan_number(i));
            }
        }
    }
}

}  // namespace
}  // namespace talvo::testing
