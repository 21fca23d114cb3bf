// One frame of the wall: update from the board and build its sprites.
#include <benchmark/benchmark.h>

#include "alloc_count.h"
#include "board.h"
#include "rng.h"
#include "wall.h"

namespace {

constexpr Rgb glow{0.36f, 0.92f, 0.82f};

// A board as the field paints it in the middle of a scene: idle cells breathing, pieces with
// their own motions, two with bodies, a framed constellation and a piece falling off. The
// second paint dims a few pieces, so the wall always has something to smooth.
Board painted(size_t cols, size_t rows, int paint) {
    SplitMix64 rng{11};
    Board b;
    b.cols = cols;
    b.rows = rows;
    for (size_t i = 0; i < cols * rows; ++i) {
        b.cells.push_back(
            Cell{Motion::with_amount(Motion::breathe, 1), static_cast<float>(rng.range(0.08, 0.17)), glow});
    }
    const size_t pieces = std::max<size_t>(cols * rows / 120, 1);
    for (size_t k = 0; k < pieces; ++k) {
        const size_t at = rng.below(cols * rows - cols - 1);
        const std::vector<uint32_t> cells{uint32_t(at), uint32_t(at + 1), uint32_t(at + cols), uint32_t(at + cols + 1)};
        const int32_t code = static_cast<int32_t>(2 + k % 4);  // shiver, flicker, throb, circle
        const float level = paint == 1 && k % 3 == 0 ? 0.1f : 0.4f;
        if (k < 2) {
            b.solids.push_back(Solid{cells, Motion::with_amount(code, 1), k + 1, {}, 0.3f, 1, level, glow, uint8_t(k)});
            continue;
        }
        for (uint32_t c : cells)
            b.cells[c] = Cell{Motion::with_amount(code, 1), level, glow};
        if (k == 2) b.frames.push_back(Frame{cells, glow, true});
    }
    for (uint32_t c = 0; c < 4; ++c)
        b.cells[c * cols + cols / 2] = Cell{Motion::shifted({0.25f, 0.5f}), 0.8f, glow};
    return b;
}

void wall_frame(benchmark::State& state, float w, float h) {
    const Geometry grid = Geometry::of(w, h, 1);
    const Board boards[2] = {painted(grid.cols, grid.rows, 0), painted(grid.cols, grid.rows, 1)};
    Wall wall(1, 1);
    // Dots and lits made, and the drawing's working storage grown.
    for (int i = 0; i < 120; ++i) {
        wall.update(boards[i / 2 % 2], 1.0 / 60);
        benchmark::DoNotOptimize(wall.instances(boards[i / 2 % 2], glow, {}, true, w, h, 2).data());
    }

    const uint64_t before = allocations();
    int frame = 0;
    for (auto _ : state) {
        const Board& board = boards[frame++ / 2 % 2];
        wall.update(board, 1.0 / 60);
        std::vector<Instance> sprites = wall.instances(board, glow, {}, true, w, h, 2);
        benchmark::DoNotOptimize(sprites.data());
    }
    state.counters["allocs"] = allocations_per_iteration(before);
    state.counters["cells"] = static_cast<double>(grid.cols * grid.rows);
}

// 1920 x 1080 points: 49 x 28 cells.
void BM_wall_frame_49x28(benchmark::State& state) { wall_frame(state, 1920, 1080); }
// A very wide drawable: 80 x 22 cells, near the most the board geometry allows.
void BM_wall_frame_largest(benchmark::State& state) { wall_frame(state, 3840, 1080); }

}  // namespace

BENCHMARK(BM_wall_frame_49x28);
BENCHMARK(BM_wall_frame_largest);
