// How long the stand-in host takes to settle a large run with the module,
// and to write its result document. Not a test: run it by hand, in release.
#include <benchmark/benchmark.h>

#include <sstream>

#include "host/dates.h"
#include "run_builder.h"
#include "standin/output/result_json.h"
#include "standin/run_file/run_file_reader.h"
#include "standin/settle/settlement.h"
#include "talvo/talvo.h"

namespace {

using namespace talvo;

constexpr std::size_t kLoans = 100'000;

// Goes through the day number, since that is the form stored_date takes.
records::StoredDate date(int year, unsigned month, unsigned day) {
    return dates::stored_date(static_cast<std::int32_t>(dates::day_number_of(year, month, day)));
}

// A run of loans that all bear periodic interest on the compound rate.
struct LargeRun {
    standin::RunData data;
    std::vector<standin::Loan> loans;

    // Everything is filled in here, once, so that the benchmarks can share the run as a constant
    // and none of this work falls into a timed loop.
    LargeRun() {
        data.glo_ano = "2024";
        data.glo_mes = "03";
        records::set(data.period, records::CPR_F_Ini, date(2024, 3, 1));
        records::set(data.period, records::CPR_F_Fin, date(2024, 3, 31));
        records::set(data.payroll_type, records::TNM_Dias, 30.0);
        data.settings = {{"MSP:DEBUGTALVO", "0"}, {"MSP:TpCalcInt", "N"}};
        data.concept_settings = {{"INT", {{"MSP:TipInt", "A"}, {"MSP:NPer", "12"}}}};
        data.concepts = {test_support::concept_buffer("PRES", "INT")};
        // Reserving first avoids moving the loans already built each time the vector would
        // otherwise grow.
        loans.reserve(kLoans);
        for (std::size_t i = 0; i < kLoans; ++i) {
            const std::string number = "P-" + std::to_string(i);
            standin::Loan loan = test_support::loan(i, number, 50000);
            auto& record = loan.record;
            records::set(record, records::MSP_Pag_Interes, "V");
            records::set(record, records::MSP_I, 24.0);
            records::set(record, records::MSP_Tipo_Ano, "J");
            // The balance rises by 1 per loan and has a fraction, so the loans do not all give the
            // same sum: loan 0 has 1000000.4 and loan 5 has 1000005.4.
            loan.balances = {{number, "PRES", 1000000.4 + static_cast<double>(i)}};
            loans.push_back(std::move(loan));
        }
    }
};

const LargeRun& large_run() {
    // Built on the first call and kept for the rest of the process. Both benchmarks fetch it
    // before their loop, so building it is not timed.
    static const LargeRun run;
    return run;
}

void settle_large_run(benchmark::State& state) {
    const LargeRun& run = large_run();
    const auto threads = static_cast<unsigned>(state.range(0));
    const auto log = state.range(1) != 0 ? standin::ServiceLog::Kept : standin::ServiceLog::Dropped;
    for (auto _ : state) {
        // The source is made inside the loop, so its construction counts in the measured time. The
        // shared run is const, so its loans cannot be moved out and remain for the next iteration.
        standin::RunFileLoanSource source{run.loans};
        standin::RunResult result = standin::settle(run.data, source, &TALVO, threads, log);
        benchmark::DoNotOptimize(result.queue.data());
    }
    // Items are loans, so the reported rate is loans per second: 3 iterations count as 300,000
    // items.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kLoans));
}
// The product gives four variants, 1 or 8 threads with the log dropped or kept. The order of the
// lists must match range(0) and range(1) above.
BENCHMARK(settle_large_run)
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->ArgNames({"threads", "log"})
    ->Unit(benchmark::kMillisecond);

void write_large_result_document(benchmark::State& state) {
    const LargeRun& run = large_run();
    standin::RunFileLoanSource source{run.loans};
    // Settled once before the loop, so that just the writing is timed.
    const standin::RunResult result = standin::settle(run.data, source, &TALVO, 1);
    for (auto _ : state) {
        // A new stream for each iteration keeps the text from piling up over the iterations.
        std::ostringstream out;
        standin::write_result_json(result, out);
        benchmark::DoNotOptimize(out.tellp());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kLoans));
}
BENCHMARK(write_large_result_document)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
