// What the stand-in's remembered answers save: the service calls of one
// settled loan (the periodic compound path, tracing off) asked again through
// the services' table while the asked inputs are recorded, as every command
// records them. Asked from the same places on every call, as the module asks
// them, the settings are found among those remembered by the address of the
// name (remembered); asked from a new place each time, each is looked up and
// noted afresh (each at a new place), the path of a name first asked.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "bench_support.h"
#include "standin/libs/hostrt_control.h"
#include "standin/run_file/run_file_reader.h"
#include "standin/settle/service_answers.h"
#include "standin/settle/settlement.h"

namespace {

using namespace talvo;

// One service call's arguments as the module passed them.
struct Ask {
    standin::Service service{};
    std::vector<std::string> texts;     // one per argument; empty for an option byte
    std::vector<bool> omitted;          // per argument
    std::vector<std::uint8_t> options;  // per argument, its byte when it is one
};

std::vector<Ask> asks_of(const standin::CallResult& call) {
    std::vector<Ask> asks;
    for (const standin::ServiceCall& logged : call.services) {
        Ask& ask = asks.emplace_back();
        ask.service = logged.service;
        for (const standin::ServiceArg& arg : logged.args) {
            const auto* text = std::get_if<std::string>(&arg);
            const auto* option = std::get_if<std::uint8_t>(&arg);
            ask.texts.push_back(text != nullptr ? *text : std::string{});
            ask.omitted.push_back(std::holds_alternative<std::monostate>(arg));
            ask.options.push_back(option != nullptr ? *option : 0);
        }
    }
    return asks;
}

const char* text_at(const Ask& ask, std::size_t i) {
    return ask.omitted[i] ? nullptr : ask.texts[i].c_str();
}

const std::uint8_t* option_at(const Ask& ask, std::size_t i) {
    return ask.omitted[i] ? nullptr : &ask.options[i];
}

// Asks what `ask` asked, through the services' table.
double answer(const hostrt_services& services, standin::ServiceAnswers& answers, const Ask& ask) {
    switch (ask.service) {
        case standin::Service::LEERVSV:
            return static_cast<double>(
                services
                    .leervsv(&answers, text_at(ask, 0), option_at(ask, 1), text_at(ask, 2),
                             text_at(ask, 3), text_at(ask, 4), text_at(ask, 5), text_at(ask, 6))
                    .size);
        case standin::Service::VARCPTGEN:
            return static_cast<double>(services
                                           .varcptgen(&answers, text_at(ask, 0), text_at(ask, 1),
                                                      text_at(ask, 2), text_at(ask, 3),
                                                      option_at(ask, 4))
                                           .size);
        case standin::Service::O_SLDMSP:
            return services.o_sldmsp(&answers, text_at(ask, 0), text_at(ask, 1), option_at(ask, 2),
                                     option_at(ask, 3), option_at(ask, 4));
    }
    return 0;
}

// Range 0: the same places every call (0), or a new place each time (1):
// more copies of the texts than answers are remembered.
void service_answers(benchmark::State& state) {
    const standin::RunFile run = bench::generated_run({1, {bench::Path::PeriodicCompound}, false});
    const standin::Module module = bench::module_beside_executable("libtalvo.so");
    standin::RunFileLoanSource source{run.loans};
    const standin::RunResult settled =
        standin::settle(run.data, source, module.procedure(), standin::ServiceLog::Kept);
    constexpr std::size_t kPlaces = 64;
    const std::vector<std::vector<Ask>> places(state.range(0) == 0 ? 1 : kPlaces,
                                               asks_of(settled.calls.front()));

    standin::AskedInputs asked;
    const standin::AskedInputsRecording recording{asked};
    standin::ServiceAnswers answers{run.data};
    const hostrt_services& services = *standin::ServiceAnswers::table();
    answers.begin(run.loans.front(), nullptr);
    std::size_t place = 0;
    for (auto _ : state) {
        for (const Ask& ask : places[place])
            benchmark::DoNotOptimize(answer(services, answers, ask));
        place = (place + 1) % places.size();
    }
    answers.end();
    state.counters["asks"] = static_cast<double>(places.front().size());
}

BENCHMARK(service_answers)->ArgName("new_place")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
