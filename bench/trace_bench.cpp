// One trace line with tracing switched off, as the library is deployed natively: the facility
// reads its switches (debugger copy off) and the trace service its own (file tracing off), and
// nothing is written. What every line of a session costs before any text is made.
#include <benchmark/benchmark.h>

#include "bench/library_environment.h"
#include "support/trace.h"

namespace {

void TraceLineOff(benchmark::State& state)
{
    bench::PrepareLibraryEnvironment();
    EnsureTraceRegistered("trace_bench");
    uint32_t round = 0;
    for (auto _ : state)
        TracePrint(TRACE_VERBOSE, "trace_bench :: line %u", ++round);
}

BENCHMARK(TraceLineOff)->Name("trace-line/off")->Unit(benchmark::kNanosecond);
BENCHMARK(TraceLineOff)->Name("trace-line/off/4-threads")->Threads(4)->Unit(benchmark::kNanosecond);

}  // namespace
