// What a frame of each scene costs, in layers: one layer is a full-screen quad of one constant
// colour blended premultiplied "over" into the same target by a minimal pipeline of this program's
// own. That is the GPU's fill rate, which no change to the sprite shader moves, so the count is
// comparable across machines. Scene frames and layer frames alternate, so that a noisy machine
// slows both alike; each figure is the lower quartile of its frames, and on a software rasteriser
// both are timed on the process's CPU clock.
//
//   layer_bench [--scenes zen,moon] [--sizes 1920x1080,3840x2160] [--frames N] [--by-kind]
//               [--whole-quads]
//
// Prints "SCENE WxH: L layers (M ms a frame; one layer P ms)" per scene and size; with --by-kind
// also what the sprites of each kind cost on their own; with --whole-quads also, as a "baseline"
// line, what the same list costs when the sprite shader shades every sprite's whole quad, drawn in
// the same rounds, so that the tight quads are measured against whole ones on one machine at one
// moment.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "headless.h"
#include "look.h"
#include "render.h"
#include "show.h"
#include "snapshot.h"
#include "sprite.h"
#include "webgpu.h"

namespace {

// The moment every scene is held at: late enough for bodies, lit pieces, frames and the moon.
constexpr uint64_t seed = 7;
constexpr double show_seconds = 45;

// A frame of one layer is mostly fixed cost (the clear, the submission, waking the rasteriser) and
// so short that any jolt of the machine doubles it; ten layers a frame measure the fill itself.
constexpr uint32_t layers_per_frame = 10;

const char* const layer_wgsl = R"wgsl(
@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    var corners = array<vec2<f32>, 6>(
        vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, -1.0), vec2<f32>(-1.0, 1.0),
        vec2<f32>(-1.0, 1.0), vec2<f32>(1.0, -1.0), vec2<f32>(1.0, 1.0));
    return vec4<f32>(corners[i], 0.0, 1.0);
}

@fragment
fn fs() -> @location(0) vec4<f32> {
    return vec4<f32>(0.2, 0.15, 0.1, 0.5);
}
)wgsl";

// A full-screen quad of one colour, blended as the sprites are, into the sprites' target format.
gpu::RenderPipeline layer_pipeline(WGPUDevice device) {
    return blended_pipeline(device, "layer", layer_wgsl, picture_format, nullptr, nullptr);
}

// One frame of layers: the same clear as a scene frame, then the quads; submitted and waited for.
std::optional<std::string> draw_layers(const Headless& gpu, WGPURenderPipeline pipeline, const Target& target) {
    WGPUCommandEncoderDescriptor encoder_descriptor;
    encoder_descriptor.label = gpu::view("layer");
    gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu.device.get(), &encoder_descriptor));
    gpu::RenderPassEncoder pass = begin_cleared_pass(encoder.get(), target.view.get(), "layer");
    wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline);
    wgpuRenderPassEncoderDraw(pass.get(), 6, layers_per_frame, 0, 0);
    wgpuRenderPassEncoderEnd(pass.get());
    WGPUCommandBufferDescriptor finish;
    finish.label = gpu::view("layer");
    gpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), &finish));
    WGPUCommandBuffer list[1] = {commands.get()};
    wgpuQueueSubmit(gpu.queue.get(), 1, list);
    return gpu::wait_idle(gpu.instance.get(), gpu.queue.get());
}

// On a software rasteriser the GPU's work is this process's own CPU time, which the rest of a busy
// machine barely moves; on a real GPU only the wall clock sees the work.
clockid_t frame_clock = CLOCK_MONOTONIC;

double now_ms() {
    timespec ts{};
    clock_gettime(frame_clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

bool software_adapter(const Headless& gpu) {
    WGPUAdapterInfo info;
    if (wgpuAdapterGetInfo(gpu.adapter.get(), &info) != WGPUStatus_Success) return false;
    const bool cpu = info.adapterType == WGPUAdapterType_CPU;
    wgpuAdapterInfoFreeMembers(info);
    return cpu;
}

// The lower quartile: machine noise only ever adds time, and a quarter of the frames escape most of it.
double lower_quartile(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[(v.size() - 1) / 4];
}

const char* kind_name(int code) {
    static const char* const names[] = {"backdrop", "halo",     "dot body",  "highlight", "plain",     "glass",
                                        "body",     "hairline", "low light", "moon",      "soft light"};
    return code >= 0 && code <= 10 ? names[code] : "other";
}

struct Size {
    uint32_t width = 0, height = 0;
};

struct Options {
    std::vector<SceneId> scenes;
    std::vector<Size> sizes;
    uint32_t frames = 0;  // 0: by size
    bool by_kind = false;
    bool whole_quads = false;
};

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (uint8_t i = 0; i < SceneId::count; ++i)
        o.scenes.push_back(SceneId{i});
    o.sizes = {{1920, 1080}, {3840, 2160}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--scenes" && has_value) {
            o.scenes.clear();
            for (const std::string& name : split(argv[++i])) {
                auto scene = SceneId::named(name);
                if (!scene) return std::nullopt;
                o.scenes.push_back(*scene);
            }
        } else if (arg == "--sizes" && has_value) {
            o.sizes.clear();
            for (const std::string& size : split(argv[++i])) {
                unsigned w = 0, h = 0;
                char extra = 0;
                if (std::sscanf(size.c_str(), "%ux%u%c", &w, &h, &extra) != 2 || w == 0 || h == 0) return std::nullopt;
                o.sizes.push_back({w, h});
            }
        } else if (arg == "--frames" && has_value) {
            o.frames = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--whole-quads") {
            o.whole_quads = true;
        } else if (arg == "--by-kind") {
            o.by_kind = true;
        } else {
            return std::nullopt;
        }
    }
    if (o.scenes.empty() || o.sizes.empty()) return std::nullopt;
    return o;
}

// A 4K frame of a busy scene takes the better part of a second on a software rasteriser: fewer
// frames there keep a whole run within a few minutes.
uint32_t frames_for(const Options& o, Size size) {
    if (o.frames > 0) return o.frames;
    return uint64_t{size.width} * size.height > 2560u * 1440u ? 8 : 16;
}

struct Timed {
    std::vector<double> ms;  // per renderer, as given
    double layer_ms = 0;
};

// Times `frames` rounds of a draw of `list` by each renderer, then a frame of layers, after one
// untimed round. Returns the lower quartiles of each renderer's frames and of one layer, in ms.
std::optional<Timed> time_against_layers(const Headless& gpu, const std::vector<Renderer*>& renderers,
                                         WGPURenderPipeline layer, const Target& target, Size size,
                                         const std::vector<Instance>& list, uint32_t frames) {
    std::vector<std::vector<double>> scene_ms(renderers.size());
    std::vector<double> layer_ms;
    for (uint32_t i = 0; i <= frames; ++i) {
        for (size_t r = 0; r < renderers.size(); ++r) {
            const double t0 = now_ms();
            if (auto failed = draw_and_wait(gpu, *renderers[r], target, size.width, size.height, list)) {
                std::fprintf(stderr, "layer_bench: %s\n", failed->c_str());
                return std::nullopt;
            }
            if (i > 0) scene_ms[r].push_back(now_ms() - t0);  // the first round lets pipelines and buffers settle
        }
        const double t1 = now_ms();
        if (auto failed = draw_layers(gpu, layer, target)) {
            std::fprintf(stderr, "layer_bench: %s\n", failed->c_str());
            return std::nullopt;
        }
        if (i > 0) layer_ms.push_back((now_ms() - t1) / layers_per_frame);
    }
    Timed timed;
    for (auto& ms : scene_ms)
        timed.ms.push_back(lower_quartile(std::move(ms)));
    timed.layer_ms = lower_quartile(std::move(layer_ms));
    return timed;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: layer_bench [--scenes zen,moon,...] [--sizes WxH,...] [--frames N] [--by-kind] "
                     "[--whole-quads]\n");
        return 2;
    }
    auto made = headless();
    if (auto* message = std::get_if<std::string>(&made)) {
        std::fprintf(stderr, "layer_bench: %s\n", message->c_str());
        return 1;
    }
    const Headless& gpu = std::get<Headless>(made);
    if (software_adapter(gpu)) frame_clock = CLOCK_PROCESS_CPUTIME_ID;
    Renderer renderer(gpu.device.get(), picture_format);
    const gpu::RenderPipeline layer = layer_pipeline(gpu.device.get());
    std::vector<Renderer*> renderers = {&renderer};
    std::optional<Renderer> baseline;
    if (options->whole_quads) {
        baseline.emplace(gpu.device.get(), picture_format, shader_text, Quads::whole);
        renderers.push_back(&*baseline);
    }

    for (const Size size : options->sizes) {
        if (auto refused = check_size(gpu, size.width, size.height, false)) {
            std::fprintf(stderr, "layer_bench: %s\n", refused->c_str());
            return 1;
        }
        const Target target = make_target(gpu, "bench", size.width, size.height, WGPUTextureUsage_RenderAttachment);
        const float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
        for (const SceneId scene : options->scenes) {
            // Held, so that no cross-fade starts; the season fixed, so that a run does not depend on the date.
            Show show = Show::starting(seed, scene, Season::autumn, true);
            for (uint64_t i = 0; i < step_count(show_seconds); ++i)
                show.advance(show_step, w, h);
            const std::vector<Instance> list = show.sprites(w, h, 1);
            const auto timed =
                time_against_layers(gpu, renderers, layer.get(), target, size, list, frames_for(*options, size));
            if (!timed) return 1;
            const double frame = timed->ms[0], one = timed->layer_ms;
            std::printf("%s %ux%u: %.1f layers (%.2f ms a frame; one layer %.2f ms)\n",
                        std::string(scene.name()).c_str(), size.width, size.height, frame / one, frame, one);
            if (baseline)
                std::printf("  baseline: %.1f layers (%.2f ms a frame); this shader costs %.2f of it\n",
                            timed->ms[1] / one, timed->ms[1], frame / timed->ms[1]);
            std::fflush(stdout);
            if (!options->by_kind) continue;
            // Each kind alone, less what an empty list costs: the clear, the submission and the wait.
            const auto empty = time_against_layers(gpu, {&renderer}, layer.get(), target, size, {},
                                                   std::max(frames_for(*options, size) / 2, 3u));
            if (!empty) return 1;
            std::map<int, std::vector<Instance>> kinds;
            for (const Instance& s : list)
                kinds[static_cast<int>(s.kind.x + 0.5f)].push_back(s);
            for (const auto& [code, only] : kinds) {
                const auto part = time_against_layers(gpu, {&renderer}, layer.get(), target, size, only,
                                                      std::max(frames_for(*options, size) / 2, 3u));
                if (!part) return 1;
                std::printf("  %-10s %5zu sprites: %.1f layers over an empty frame\n", kind_name(code), only.size(),
                            (part->ms[0] - empty->ms[0]) / one);
            }
            std::fflush(stdout);
        }
    }
    return 0;
}
