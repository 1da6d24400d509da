// The settling thread's outputs of a run file, per loan: each call kept in
// the result spool as it is settled (add), then the report or the result
// document written from it once the file is known to be usable (write), to
// an output that takes every byte and keeps none.
#include <benchmark/benchmark.h>

#include <ostream>
#include <streambuf>
#include <vector>

#include "bench_support.h"
#include "standin/output/result_spool.h"
#include "standin/run_file/run_file_reader.h"
#include "standin/settle/settlement.h"

namespace {

using namespace talvo;
using Output = standin::ResultSpool::Output;

constexpr std::size_t kLoans = 20'000;

// Every byte taken, none kept: what /dev/null costs, without its system calls.
class Discard : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

const standin::RunResult& settled() {
    static const standin::RunResult result = [] {
        const standin::RunFile run = bench::generated_run({kLoans});
        const standin::Module module = bench::module_beside_executable("libtalvo.so");
        standin::RunFileLoanSource source{run.loans};
        return standin::settle(run.data, source, module.procedure(), standin::ServiceLog::Kept);
    }();
    return result;
}

// Range 0: the report (0) or the result document (1); range 1: add and
// write (0), or write only (1), the add not timed.
void spool(benchmark::State& state) {
    const standin::RunResult& result = settled();
    const Output output = state.range(0) == 0 ? Output::Report : Output::Json;
    const bool write_only = state.range(1) == 1;
    Discard discard;
    std::ostream out{&discard};
    for (auto _ : state) {
        if (write_only) state.PauseTiming();
        standin::ResultSpool kept{output, false};
        for (const standin::CallResult& call : result.calls) kept.add(call);
        if (write_only) state.ResumeTiming();
        kept.write(out);
        if (!out) state.SkipWithError("the output failed");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kLoans));
}

BENCHMARK(spool)
    ->ArgNames({"json", "write_only"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
