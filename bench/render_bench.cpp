// What the GPU path costs: making a device, making the sprite pipeline, and drawing one full-HD
// frame of a realistic sprite mix, waited for.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "headless.h"
#include "render.h"
#include "show.h"
#include "sprite.h"

namespace {

const Headless* shared_gpu() {
    static Headless* gpu = [] {
        auto made = headless();
        if (auto* message = std::get_if<std::string>(&made)) {
            std::fprintf(stderr, "render_bench: %s\n", message->c_str());
            return static_cast<Headless*>(nullptr);
        }
        return new Headless(std::move(std::get<Headless>(made)));
    }();
    return gpu;
}

// About what a busy board scene hands over: a backdrop, a halo and a dot for most cells, sheen on
// some, a few animated bodies and frame lines, the glass over everything.
std::vector<Instance> busy_frame(float width, float height) {
    std::vector<Instance> list;
    auto add = [&](SpriteKind kind, Vec2 c, Vec2 half, Vec4 color, Vec4 params = {}, Vec4 kind_yzw = {}) {
        list.push_back(Instance{c, half, color, params, {code(kind), kind_yzw.y, kind_yzw.z, kind_yzw.w}});
    };
    add(SpriteKind::Backdrop, {width / 2, height / 2}, {width / 2, height / 2}, {0.1f, 0.12f, 0.2f, 0.6f},
        {width * 0.6f, 0, 0, 0});
    const float pitch = 22;
    int cell = 0;
    for (float y = pitch / 2; y < height && list.size() < 6800; y += pitch)
        for (float x = pitch / 2; x < width && list.size() < 6800; x += pitch, ++cell) {
            if (cell % 3 == 0) add(SpriteKind::Halo, {x, y}, {14, 14}, {1, 0.7f, 0.3f, 0.3f}, {6, 3, 0, 0});
            add(SpriteKind::DotBody, {x, y}, {8, 8}, {0.9f, 0.6f, 0.3f, 0.9f}, {7, 2, 0, 0});
            if (cell % 5 == 0) add(SpriteKind::Highlight, {x, y}, {8, 8}, {1, 1, 1, 0.8f}, {7, 2, 0, 0});
        }
    for (int i = 0; i < 40; ++i) {
        float x = 60 + static_cast<float>(i % 10) * 180, y = 120 + static_cast<float>(i / 10) * 240;
        add(SpriteKind::Body, {x, y}, {32, 32}, {0.85f, 0.9f, 1, 1}, {0, 1, 0.3f, 2.0f / 64},
            {0, static_cast<float>(i % 10), 0.1f * static_cast<float>(i), 3.5f});
    }
    while (list.size() < 6999) {
        float f = static_cast<float>(list.size() % 100);
        add(SpriteKind::Hairline, {100 + 17 * f, 540}, {12, 12}, {1, 1, 1, 0.5f}, {-10, 0, 10, 0}, {0, 1.5f, 0, 0});
    }
    add(SpriteKind::CrtGlass, {width / 2, height / 2}, {width / 2, height / 2}, {}, {1, 220, 560, 3});
    return list;
}

void BM_DeviceCreation(benchmark::State& state) {
    for (auto _ : state) {
        auto made = headless();
        if (std::holds_alternative<std::string>(made)) state.SkipWithError(std::get<std::string>(made).c_str());
        benchmark::DoNotOptimize(made);
    }
}
BENCHMARK(BM_DeviceCreation)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PipelineCreation(benchmark::State& state) {
    const Headless* gpu = shared_gpu();
    if (!gpu) return state.SkipWithError("no GPU");
    for (auto _ : state) {
        Renderer renderer(gpu->device.get(), picture_format);
        benchmark::DoNotOptimize(renderer);
    }
}
BENCHMARK(BM_PipelineCreation)->Unit(benchmark::kMillisecond)->Iterations(5);

void time_frames_of(benchmark::State& state, const std::vector<Instance>& list, uint32_t width, uint32_t height) {
    const Headless* gpu = shared_gpu();
    if (!gpu) return state.SkipWithError("no GPU");
    Target target = make_target(*gpu, "bench", width, height, WGPUTextureUsage_RenderAttachment);
    Renderer renderer(gpu->device.get(), picture_format);
    draw_and_wait(*gpu, renderer, target, width, height, list);  // settles the pipeline
    for (auto _ : state) {
        if (auto failed = draw_and_wait(*gpu, renderer, target, width, height, list)) {
            state.SkipWithError(failed->c_str());
            break;
        }
    }
    state.counters["sprites"] = static_cast<double>(list.size());
}

void BM_Frame7000SpritesFullHd(benchmark::State& state) { time_frames_of(state, busy_frame(1920, 1080), 1920, 1080); }
BENCHMARK(BM_Frame7000SpritesFullHd)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor a frame cannot go below: the clear and the glass over the whole target.
void BM_FrameClearAndGlassFullHd(benchmark::State& state) {
    time_frames_of(state, {glass_sprite(1920, 1080, 1)}, 1920, 1080);
}
BENCHMARK(BM_FrameClearAndGlassFullHd)->Unit(benchmark::kMillisecond)->UseRealTime();

// A frame drawn and read back into memory, as pictures and the Wayland saver's windows take them:
// the frame above plus the copy out of the GPU.
void BM_PictureFullHd(benchmark::State& state) {
    const Headless* gpu = shared_gpu();
    if (!gpu) return state.SkipWithError("no GPU");
    const std::vector<Instance> list = busy_frame(1920, 1080);
    Renderer renderer(gpu->device.get(), picture_format);
    for (auto _ : state) {
        auto picture = render_picture(*gpu, renderer, 1920, 1080, list);
        if (auto* failed = std::get_if<std::string>(&picture)) {
            state.SkipWithError(failed->c_str());
            break;
        }
        benchmark::DoNotOptimize(picture);
    }
}
BENCHMARK(BM_PictureFullHd)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the target and the read-back buffer kept from frame to frame, as the Wayland
// saver's windows keep them.
void BM_ReadBackFullHd(benchmark::State& state) {
    const Headless* gpu = shared_gpu();
    if (!gpu) return state.SkipWithError("no GPU");
    const std::vector<Instance> list = busy_frame(1920, 1080);
    Renderer renderer(gpu->device.get(), picture_format);
    Readback readback(*gpu, 1920, 1080);
    uint64_t sum = 0;
    for (auto _ : state) {
        auto failed = readback.render(*gpu, renderer, list, [&](const uint8_t* pixels, uint32_t) { sum += pixels[0]; });
        if (failed) {
            state.SkipWithError(failed->c_str());
            break;
        }
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ReadBackFullHd)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
