// One frame of the whole show: advance by 1/60 s and build the sprite list, for every scene alone
// and during a cross-fade, at full-HD and 4K drawables (in points).
#include <benchmark/benchmark.h>

#include "alloc_count.h"
#include "show.h"

namespace {

constexpr double step = 1.0 / 60;

// A held show 30 s into the given scene, or an unheld one 74 s in (a cross-fade under way).
Show warmed(SceneId scene, bool fading, float w, float h) {
    Show show = Show::starting(7, scene, Season::winter, !fading);
    const double until = fading ? 74.0 : 30.0;
    while (show.current().clock < until)
        show.advance(0.1, w, h);
    return show;
}

void frame(benchmark::State& state) {
    const SceneId scene{static_cast<uint8_t>(state.range(0))};
    const bool fading = state.range(1) != 0;
    const float w = static_cast<float>(state.range(2)), h = static_cast<float>(state.range(3));
    Show show = warmed(scene, fading, w, h);
    size_t sprites = 0;
    const uint64_t before = allocations();
    for (auto _ : state) {
        show.advance(step, w, h);
        const std::vector<Instance> list = show.sprites(w, h, 1.0f);
        sprites = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["allocs"] = allocations_per_iteration(before);
    state.counters["sprites"] = static_cast<double>(sprites);
    state.SetLabel(std::string(scene.name()) + (fading ? " fading" : ""));
}

void scenes(benchmark::internal::Benchmark* b) {
    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        for (int scene = 0; scene < SceneId::count; ++scene)
            b->Args({scene, 0, w, h});
        b->Args({0, 1, w, h});  // zen fading into season
        b->Args({5, 1, w, h});  // moon fading into drift
    }
}

}  // namespace

BENCHMARK(frame)->Apply(scenes)->Unit(benchmark::kMicrosecond);
