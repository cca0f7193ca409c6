// What the fault guard around each call into a hosted machine costs: a call of
// a trivial function with and without the guard. The render loop makes a few
// such calls per machine and block (input, output, ticks).
#include "vn_faultguard.h"

#include <benchmark/benchmark.h>

namespace {

__attribute__((noinline)) void work(void* context) {
    auto* counter = static_cast<int*>(context);
    ++*counter;
    benchmark::ClobberMemory();
}

void BM_callWithoutGuard(benchmark::State& state) {
    int counter = 0;
    void (*volatile function)(void*) = work;
    for (auto _ : state)
        function(&counter);
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_callWithoutGuard);

void BM_callInsideGuard(benchmark::State& state) {
    int counter = 0;
    vn_faultguard::prepareThread();
    for (auto _ : state)
        benchmark::DoNotOptimize(vn_faultguard::run(work, &counter));
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_callInsideGuard);

} // namespace

BENCHMARK_MAIN();
