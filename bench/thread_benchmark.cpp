// Calls per second of a whole settlement at 1, 2, 4, 8 and all cores: each
// thread takes its own loans from the run, positions its own buffers and calls
// the module; tracing off, no service log, as `talvo run --threads N` settles.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "standin/run_file/run_file_reader.h"
#include "standin/settle/settlement.h"

namespace {

using namespace talvo;

constexpr std::size_t kLoans = 20'000;

void settle_on_threads(benchmark::State& state) {
    static const standin::RunFile run = bench::generated_run({kLoans});
    static const standin::Module module = bench::module_beside_executable("libtalvo.so");
    const auto threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        standin::RunFileLoanSource source{run.loans};
        state.ResumeTiming();
        const standin::RunResult result = standin::settle(run.data, source, module.procedure(),
                                                          threads, standin::ServiceLog::Dropped);
        benchmark::DoNotOptimize(result.queue.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kLoans));
    state.counters["threads"] = threads;
}

void thread_counts(benchmark::internal::Benchmark* benchmark) {
    const auto cores = static_cast<long>(std::max(1u, std::thread::hardware_concurrency()));
    for (const long threads : {1L, 2L, 4L, 8L}) {
        if (threads < cores) benchmark->Arg(threads);
    }
    benchmark->Arg(cores);
}

BENCHMARK(settle_on_threads)
    ->Apply(thread_counts)
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
