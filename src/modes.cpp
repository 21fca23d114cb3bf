#include "modes.h"

#include <cmath>
#include <cstdio>

#include "bench.h"
#include "display.h"
#include "headless.h"
#include "interrupt.h"
#include "progress.h"
#include "show.h"
#include "snapshot.h"

namespace {

Show show_for(const Options& o) {
    if (o.scene || o.season || o.hold) return Show::starting(o.seed, o.scene, o.season, o.hold);
    return Show(o.seed);
}

std::optional<uint64_t> seed_from_clock(const Options& o) {
    if (o.seed_given) return std::nullopt;
    return o.seed;
}

std::optional<Failure> run_snapshot(const Options& o) {
    const std::string& path = o.mode.as<Mode::Snapshot>().path;
    // A folder that isn't there is found before any drawing, not after it.
    const std::string first = o.frames <= 1 ? path : sequence_name(sequence_stem(path), 0);
    if (auto missing = missing_folder(first)) return Failure{*missing};
    end_cleanly_on_signals();
    // One device up front, so that a size this GPU cannot draw is refused before the show is
    // played; every picture still gets fresh GPU objects of its own.
    {
        auto gpu = headless();
        if (auto* error = std::get_if<std::string>(&gpu)) return Failure{*error};
        if (auto refused = check_size(std::get<Headless>(gpu), o.width, o.height, true)) return Failure{*refused};
    }
    SnapshotJob job;
    job.path = path;
    job.width = o.width;
    job.height = o.height;
    job.scale = o.scale;
    job.seconds = o.seconds;
    job.frames = o.frames;
    job.from = o.from;
    Show show = show_for(o);
    const auto plan = std::get<RunPlan>(plan_run(o));
    const bool sequence = o.frames >= 2;
    Progress progress = Progress::on_stderr(sequence ? "pictures" : "steps of show time",
                                            sequence ? plan.pictures : plan.steps, seed_from_clock(o));
    const SnapshotProgress report = [&](uint64_t steps, uint64_t pictures) {
        progress.update(sequence ? pictures : steps);
    };
    if (auto error = run_snapshots(job, show, snapshot, report)) return Failure{*error};
    return std::nullopt;
}

std::optional<Failure> run_bench(const Options& o) {
    end_cleanly_on_signals();
    auto made = headless();
    if (auto* error = std::get_if<std::string>(&made)) return Failure{*error};
    const Headless& gpu = std::get<Headless>(made);
    if (auto refused = check_size(gpu, o.width, o.height, false)) return Failure{*refused};

    const Target target = make_target(gpu, "bench", o.width, o.height, WGPUTextureUsage_RenderAttachment);
    Renderer renderer(gpu.device.get(), picture_format);
    Show show = show_for(o);
    const float w = static_cast<float>(o.width) / o.scale;
    const float h = static_cast<float>(o.height) / o.scale;
    const uint64_t frames = bench_frames(o.seconds);
    Progress progress = Progress::on_stderr("frames", frames, seed_from_clock(o));
    uint64_t drawn = 0;
    const FrameDrawer draw = [&](const std::vector<Instance>& sprites) {
        auto failed = draw_and_wait(gpu, renderer, target, o.width, o.height, sprites);
        progress.update(++drawn);
        return failed;
    };
    const auto timed = time_frames(frames, show, w, h, o.scale, draw, monotonic_seconds);
    progress.end();
    if (auto* error = std::get_if<std::string>(&timed)) return Failure{*error};
    std::printf("%s\n", bench_line(o.width, o.height, std::get<BenchResult>(timed)).c_str());
    return std::nullopt;
}

}  // namespace

std::optional<Failure> run_mode(const Options& options) {
    if (auto failure = check_drawing_options(options)) return failure;
    if (options.mode.is<Mode::Settings>()) {
        std::printf("%s\n", settings_text);
        return std::nullopt;
    }
    if (options.mode.is<Mode::Snapshot>()) return run_snapshot(options);
    if (options.mode.is<Mode::Bench>()) return run_bench(options);
    return run_display(options);
}
