// One frame of the sky: advance and build its sprites, at the most stars it ever has.
#include <benchmark/benchmark.h>

#include "alloc_count.h"
#include "look.h"
#include "sky.h"

namespace {

void BM_sky_frame_2500_stars(benchmark::State& state) {
    // The drift sky has everything that moves: stars, six drifters and shooting stars.
    Sky sky(1, *Look::of(SceneId::drift, Season::winter, 0).sky);
    sky.advance(1.0 / 60, 3000, 2000);  // placed once

    const uint64_t before = allocations();
    for (auto _ : state) {
        sky.advance(1.0 / 60, 3000, 2000);
        std::vector<Instance> sprites = sky.instances(2);
        benchmark::DoNotOptimize(sprites.data());
    }
    state.counters["allocs"] = allocations_per_iteration(before);
    state.counters["stars"] = static_cast<double>(sky.stars.size());
}

}  // namespace

BENCHMARK(BM_sky_frame_2500_stars);
