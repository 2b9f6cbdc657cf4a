// The benchmarks' entry: Google Benchmark's own steps, and then the kit engine ended, as the
// program ends it, so that the process's exit does not crash on the engine's locks.
#include <benchmark/benchmark.h>

#include "kit/kit_engine.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    corvane::shutdown_kit_engine();
    return 0;
}
