// The field's share of a frame: one step at 60 frames a second (a paint every second step), and
// a full rebuild with its pieces placed.
#include <benchmark/benchmark.h>

#include "board.h"
#include "field.h"
#include "look.h"

namespace {

// The widest drawable at which the shorter side still decides the cell size: about 1800 cells.
Geometry largest_board() { return Geometry::of(2296, 1000, 1.0); }

void run_steps(benchmark::State& state, size_t cols, size_t rows, SceneId scene) {
    Field field(42, Look::of(scene, Season::winter, 0));
    field.resize(cols, rows);
    // Past the first rests, so pieces lock, fall and get replaced while timed.
    for (int i = 0; i < 60 * 20; ++i)
        field.advance(1.0 / 60.0);
    for (auto _ : state) {
        field.advance(1.0 / 60.0);
        benchmark::DoNotOptimize(field.cells.data());
    }
    state.counters["cells"] = static_cast<double>(cols * rows);
    state.counters["pieces"] = static_cast<double>(field.clusters.size());
}

void BM_FieldStep_49x28(benchmark::State& state) {
    run_steps(state, 49, 28, SceneId{static_cast<uint8_t>(state.range(0))});
}
BENCHMARK(BM_FieldStep_49x28)->Arg(SceneId::season.value)->Arg(SceneId::night.value)->Arg(SceneId::moon.value);

void BM_FieldStep_Largest(benchmark::State& state) {
    const Geometry g = largest_board();
    run_steps(state, g.cols, g.rows, SceneId::season);
}
BENCHMARK(BM_FieldStep_Largest);

void BM_FieldRebuild(benchmark::State& state) {
    const Geometry g = state.range(0) ? largest_board() : Geometry::of(1920, 1080, 1.0);
    Field field(7, Look::of(SceneId::season, Season::winter, 0));
    for (auto _ : state) {
        field.dirty = true;
        field.resize(g.cols, g.rows);
        benchmark::DoNotOptimize(field.clusters.data());
    }
    state.counters["cells"] = static_cast<double>(g.cols * g.rows);
}
BENCHMARK(BM_FieldRebuild)->Arg(0)->Arg(1);

// The costliest single step: a placement among the pieces of a full board (the piece is dropped).
void BM_FieldSpawn(benchmark::State& state) {
    Field field(9, Look::of(SceneId::season, Season::winter, 0));
    field.resize(49, 28);
    for (auto _ : state) {
        benchmark::DoNotOptimize(field.spawn());
    }
    state.counters["pieces"] = static_cast<double>(field.clusters.size());
}
BENCHMARK(BM_FieldSpawn);

}  // namespace
