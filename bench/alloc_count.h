// Heap allocations made through operator new anywhere in the benchmark program, so that a
// benchmark can report how many allocations one iteration makes:
//
//     const uint64_t before = allocations();
//     for (auto _ : state) { ... }
//     state.counters["allocs"] = allocations_per_iteration(before);
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

// Allocations since the program started.
uint64_t allocations();

// The allocations since `before`, as a counter averaged over the benchmark's iterations.
inline benchmark::Counter allocations_per_iteration(uint64_t before) {
    return benchmark::Counter(static_cast<double>(allocations() - before), benchmark::Counter::kAvgIterations);
}
