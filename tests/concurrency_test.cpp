// Many threads settling at once: through the stand-in host's settlement, and
// calls of TALVO made at the same moment on threads that each bind their own
// services and trace file. Built and run under ThreadSanitizer too (preset
// tsan), which fails the run on any data race.
#include <gtest/gtest.h>

#include <barrier>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_posting.h"
#include "host/dates.h"
#include "host/records.h"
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

TEST(ConcurrencySettlement, EveryThreadCountGivesEachPostingOnceAndEachTraceInItsCall) {
    for (const char* trace_switch : {"0", "1"}) {
        SCOPED_TRACE(std::string{"tracing "} + trace_switch);
        const Json run = many_loans(trace_switch);
        const standin::RunResult one = settle_run(run, 1);
        ASSERT_EQ(one.calls.size(), std::size_t{kLoans});
        // One thread is the reference; it must itself post three amounts per loan.
        ASSERT_EQ(one.queue.size(), std::size_t{3 * kLoans});
        for (unsigned threads : {8u, 12u, 16u}) {
            SCOPED_TRACE(threads);
            const standin::RunResult many = settle_run(run, threads);
            ASSERT_EQ(many.calls.size(), one.calls.size());
            EXPECT_EQ(postings_of(many.queue), postings_of(one.queue));
            for (std::size_t i = 0; i < many.calls.size(); ++i) {
                const standin::CallResult& call = many.calls[i];
                EXPECT_EQ(call.prestamo, loan_number(static_cast<int>(i)));
                EXPECT_EQ(postings_of(call.postings), postings_of(one.calls[i].postings));
                EXPECT_EQ(call.trace, one.calls[i].trace);
                if (trace_switch[0] == '1') {
                    ASSERT_FALSE(call.trace.empty());
                    EXPECT_EQ(call.trace.front().rfind(" INICIA TALVO " + call.prestamo + " ", 0),
                              0u);
                } else {
                    EXPECT_TRUE(call.trace.empty());
                }
            }
        }
    }
}

// The threads of a settlement take their seats in turn: each one calls the
// module, for a whole seat of loans in a row, and the results stay in order.
std::mutex g_callers_mutex;
std::vector<std::thread::id> g_callers;  // the calling thread of each call, in call order

void post_instalment_noting_the_thread() {
    {
        const std::lock_guard lock{g_callers_mutex};
        g_callers.push_back(std::this_thread::get_id());
    }
    test_support::post("PRES", records::get(test_support::positioned_loan(), records::MSP_Cuota));
}

class GeneratedLoans final : public standin::LoanSource {
public:
    explicit GeneratedLoans(std::size_t count) : count_(count) {}
    bool next(standin::Loan& loan) override {
        if (given_ == count_) return false;
        loan = test_support::loan(given_, loan_number(static_cast<int>(given_)),
                                  static_cast<double>(given_ + 1));
        ++given_;
        return true;
    }

private:
    const std::size_t count_;
    std::size_t given_ = 0;
};

TEST(ConcurrencySettlement, EveryThreadTakesItsSeatInTurnAndCallsTheModule) {
    constexpr unsigned kThreads = 4;
    // Ten seats and part of an eleventh.
    std::set<std::size_t> seat_ends;
    std::size_t loans = 0;
    for (std::size_t seat = 0; seat < 10; ++seat)
        seat_ends.insert(loans += standin::loans_in_seat(seat));
    loans += 100;
    standin::RunData data;
    data.concepts.push_back(test_support::concept_buffer("PRES"));
    g_callers.clear();
    GeneratedLoans source{loans};
    std::size_t delivered = 0;
    standin::settle_each(
        data, source, &post_instalment_noting_the_thread, kThreads,
        [&](standin::CallResult&& call) {
            ASSERT_EQ(call.index, delivered);
            ASSERT_EQ(call.postings.size(), 1u);
            EXPECT_EQ(test_support::entry_of(call.postings[0]).second,
                      static_cast<double>(call.index + 1));
            ++delivered;
        },
        standin::ServiceLog::Dropped);
    EXPECT_EQ(delivered, loans);

    const std::lock_guard lock{g_callers_mutex};
    ASSERT_EQ(g_callers.size(), loans);
    EXPECT_EQ(std::set<std::thread::id>(g_callers.begin(), g_callers.end()).size(), kThreads);
    // A seat is handed over only at the end of a whole seat (a thread may
    // take the next seat itself when nobody else waits for it).
    for (std::size_t i = 1; i < g_callers.size(); ++i) {
        if (g_callers[i] != g_callers[i - 1]) {
            EXPECT_TRUE(seat_ends.count(i)) << "at call " << i;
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
    ASSERT_EQ(size, std::uint32_t{TALVO_RRU_RECORD_SIZE});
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
