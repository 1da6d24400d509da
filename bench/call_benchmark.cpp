// The cost of one call of TALVO through the stand-in host, for each path
// through the procedure, tracing off and with every trace line on; and the
// baseline: the same positioning of the buffers and the same call through the
// loaded procedure, of a procedure that does nothing. The module's own cost
// is a path's time less the baseline's.
//
// The services are the stand-in's answers, with no log kept; trace records
// and queue entries go to sinks that only count them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "bench_support.h"
#include "standin/libs/hostrt_control.h"
#include "standin/settle/service_answers.h"
#include "standin/settle/settlement.h"
#include "talvo/host_abi.h"

namespace {

using namespace talvo;

struct Counts {
    std::int64_t records = 0;
    std::int64_t entries = 0;
};

void count_record(void* context, const unsigned char*, std::uint32_t) noexcept {
    ++static_cast<Counts*>(context)->records;
}

void count_entry(void* context, const unsigned char*, std::uint32_t) noexcept {
    ++static_cast<Counts*>(context)->entries;
}

void call_loan(benchmark::State& state, bench::PayrollShape shape, std::string_view module_file) {
    const standin::RunFile run = bench::generated_run(shape);
    const standin::Module module = bench::module_beside_executable(module_file);
    const talvo_procedure procedure = module.procedure();
    const standin::Loan& loan = run.loans.front();

    standin::ServiceAnswers answers{run.data};
    Counts counts;
    hostrt_set_services(standin::ServiceAnswers::table(), &answers);
    hostrt_open_trace(&count_record, &counts);
    hostrt_set_queue_sink(&count_entry, &counts);
    answers.begin(loan, nullptr);
    std::memcpy(kelm_glo_ano, "2024", 5);
    std::memcpy(kelm_glo_mes, "03", 3);

    for (auto _ : state) {
        standin::position_buffers(run.data, loan);
        procedure();
    }

    answers.end();
    hostrt_set_queue_sink(nullptr, nullptr);
    hostrt_open_trace(nullptr, nullptr);
    hostrt_set_services(nullptr, nullptr);
    const double calls = static_cast<double>(state.iterations());
    state.counters["trace_lines"] = static_cast<double>(counts.records) / calls;
    state.counters["postings"] = static_cast<double>(counts.entries) / calls;
}

void register_paths() {
    benchmark::RegisterBenchmark("call/baseline", [](benchmark::State& state) {
        call_loan(state, {}, "libtalvo_empty_module.so");
    });
    for (const bool trace : {false, true}) {
        for (const bench::Path path : bench::kAllPaths) {
            const std::string name = "call/" + std::string{bench::path_name(path)} +
                                     (trace ? "/trace_all" : "/trace_off");
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
                call_loan(state, {1, {path}, trace}, "libtalvo.so");
            });
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_paths();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
