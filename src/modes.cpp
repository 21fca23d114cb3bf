#include "modes.h"

#include <cmath>
#include <cstdio>

#include "bench.h"
#include "display.h"
#include "headless.h"
#include "show.h"
#include "snapshot.h"

std::optional<Failure> check_drawing_options(const Options& o) {
    const bool snapshot = o.mode.is<Mode::Snapshot>();
    if (!snapshot && !o.mode.is<Mode::Bench>()) return std::nullopt;
    if (o.width == 0 || o.height == 0) return Failure{"--size is at least 1x1", 2};
    if (!(o.scale > 0) || !std::isfinite(o.scale)) return Failure{"--scale is a number above 0", 2};
    if (!std::isfinite(static_cast<float>(o.width) / o.scale) ||
        !std::isfinite(static_cast<float>(o.height) / o.scale)) {
        return Failure{"--scale is too small for --size", 2};
    }
    // NaN and negative times take the single first step; only a time too far ahead is refused.
    const std::string day = std::to_string(static_cast<uint64_t>(max_show_seconds));
    if (o.seconds > max_show_seconds) return Failure{"--seconds is at most " + day + " (a day of show time)", 2};
    if (snapshot && o.frames >= 2) {
        if (o.from > max_show_seconds) return Failure{"--from is at most " + day + " (a day of show time)", 2};
        if (o.frames > max_frames) return Failure{"--frames is at most " + std::to_string(max_frames), 2};
    }
    return std::nullopt;
}

namespace {

Show show_for(const Options& o) {
    if (o.scene || o.season || o.hold) return Show::starting(o.seed, o.scene, o.season, o.hold);
    return Show(o.seed);
}

std::optional<Failure> run_snapshot(const Options& o) {
    // One device up front, so that a size this GPU cannot draw is refused before the show is
    // played; every picture still gets fresh GPU objects of its own.
    {
        auto gpu = headless();
        if (auto* error = std::get_if<std::string>(&gpu)) return Failure{*error};
        if (auto refused = check_size(std::get<Headless>(gpu), o.width, o.height, true)) return Failure{*refused};
    }
    SnapshotJob job;
    job.path = o.mode.as<Mode::Snapshot>().path;
    job.width = o.width;
    job.height = o.height;
    job.scale = o.scale;
    job.seconds = o.seconds;
    job.frames = o.frames;
    job.from = o.from;
    Show show = show_for(o);
    if (auto error = run_snapshots(job, show, snapshot)) return Failure{*error};
    return std::nullopt;
}

std::optional<Failure> run_bench(const Options& o) {
    auto made = headless();
    if (auto* error = std::get_if<std::string>(&made)) return Failure{*error};
    const Headless& gpu = std::get<Headless>(made);
    if (auto refused = check_size(gpu, o.width, o.height, false)) return Failure{*refused};

    const Target target = make_target(gpu, "bench", o.width, o.height, WGPUTextureUsage_RenderAttachment);
    Renderer renderer(gpu.device.get(), picture_format);
    Show show = show_for(o);
    const float w = static_cast<float>(o.width) / o.scale;
    const float h = static_cast<float>(o.height) / o.scale;
    const FrameDrawer draw = [&](const std::vector<Instance>& sprites) {
        return draw_and_wait(gpu, renderer, target, o.width, o.height, sprites);
    };
    const auto timed = time_frames(bench_frames(o.seconds), show, w, h, o.scale, draw, monotonic_seconds);
    if (auto* error = std::get_if<std::string>(&timed)) return Failure{*error};
    std::printf("%s\n", bench_line(o.width, o.height, std::get<BenchResult>(timed)).c_str());
    return std::nullopt;
}

}  // namespace

std::optional<Failure> run_mode(const Options& options) {
    if (auto failure = check_drawing_options(options)) return failure;
    if (options.mode.is<Mode::Snapshot>()) return run_snapshot(options);
    if (options.mode.is<Mode::Bench>()) return run_bench(options);
    return run_display(options);
}
