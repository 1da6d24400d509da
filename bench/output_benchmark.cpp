// The settling thread's outputs of a run file, per loan: each call kept in
// the result spool as it is settled (add), then the report or the result
// document written from it once the file is known to be usable (write), to
// an output that takes every byte and keeps none. Beside it, what the spool
// saves: the same calls kept in memory and written from there, with the most
// memory each way holds (counted by this program's operator new).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <ostream>
#include <streambuf>
#include <vector>

#include "bench_support.h"
#include "standin/output/report.h"
#include "standin/output/result_json.h"
#include "standin/output/result_spool.h"
#include "standin/run_file/run_file_reader.h"
#include "standin/settle/settlement.h"

namespace {

// The bytes this program holds, and the most since the last reset_held().
std::atomic<std::int64_t> g_held{0};
std::atomic<std::int64_t> g_most_held{0};

void reset_held() noexcept {
    g_most_held = g_held.load();
}

double mib_held_beyond(std::int64_t before) noexcept {
    return static_cast<double>(g_most_held.load() - before) / (1 << 20);
}

}  // namespace

void* operator new(std::size_t size) {
    void* bytes = std::malloc(size == 0 ? 1 : size);
    if (bytes == nullptr) throw std::bad_alloc{};
    const auto held = g_held += static_cast<std::int64_t>(malloc_usable_size(bytes));
    std::int64_t most = g_most_held.load();
    while (held > most && !g_most_held.compare_exchange_weak(most, held)) {
    }
    return bytes;
}

namespace {

// Out of line, so that the compiler does not take free() for a mismatch of
// the operator new it sees beside it.
[[gnu::noinline]] void give_back(void* bytes) noexcept {
    if (bytes == nullptr) return;
    g_held -= static_cast<std::int64_t>(malloc_usable_size(bytes));
    std::free(bytes);
}

}  // namespace

void operator delete(void* bytes) noexcept {
    give_back(bytes);
}

void operator delete(void* bytes, std::size_t) noexcept {
    give_back(bytes);
}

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
    const std::int64_t before = g_held.load();
    reset_held();
    for (auto _ : state) {
        if (write_only) state.PauseTiming();
        standin::ResultSpool kept{output, false};
        for (const standin::CallResult& call : result.calls) kept.add(call);
        if (write_only) state.ResumeTiming();
        kept.write(out);
        if (!out) state.SkipWithError("the output failed");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kLoans));
    state.counters["held_MiB"] = mib_held_beyond(before);
}

// The same calls kept in memory as they come, then written from there.
// Range 0: the report (0) or the result document (1).
void in_memory(benchmark::State& state) {
    const standin::RunResult& result = settled();
    const bool json = state.range(0) == 1;
    Discard discard;
    std::ostream out{&discard};
    const std::int64_t before = g_held.load();
    reset_held();
    for (auto _ : state) {
        standin::RunResult kept;
        for (const standin::CallResult& call : result.calls) {
            kept.queue.insert(kept.queue.end(), call.postings.begin(), call.postings.end());
            kept.calls.push_back(call);
            // The report's run keeps no service calls.
            if (!json) kept.calls.back().services = {};
        }
        if (json) {
            standin::write_result_json(kept, out);
        } else {
            standin::write_report(kept, out);
        }
        if (!out) state.SkipWithError("the output failed");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kLoans));
    state.counters["held_MiB"] = mib_held_beyond(before);
}

BENCHMARK(spool)
    ->ArgNames({"json", "write_only"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(in_memory)->ArgName("json")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
