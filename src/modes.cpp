/*
 * Checks the run's plan, answers the settings mode without needing the GPU library, then loads
 * that library and hands over to a snapshot, a benchmark or the display. Snapshot and benchmark
 * build their show from the same options and count progress against totals taken from the plan.
 * Helpers report errors as strings, which become a Failure that ends the run early; an empty
 * optional means success.
 */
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
#include "webgpu.h"
#ifdef _WIN32
#include "win32_entry.h"
#endif

namespace {

Show show_for(const Options& o) { return Show::starting(o.seed, o.scene, o.season, o.hold); }

// Empty when the seed came from the options, so the progress object receives only a seed the user
// did not choose.
std::optional<uint64_t> seed_from_clock(const Options& o) {
    if (o.seed_given) return std::nullopt;
    return o.seed;
}

std::optional<Failure> run_snapshot(const Options& o, const RunPlan& plan) {
    const std::string& path = o.mode.as<Mode::Snapshot>().path;
    // A folder that isn't there is found before any drawing, not after it.
    const std::string first = o.frames <= 1 ? path : sequence_name(sequence_stem(path), 0);
    if (auto missing = missing_folder(first)) return Failure{*missing};
    end_cleanly_on_signals();
    // One device up front, so that a size this GPU cannot draw is refused before the show is
    // played; every picture still gets fresh GPU objects of its own.
    {
        // The device lives only in this block, so it is released before the job starts.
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
    const bool sequence = o.frames >= 2;
    // A single picture would jump from 0 to 1, so it is measured in show steps; two or more frames
    // are counted in pictures.
    Progress progress = Progress::on_stderr(sequence ? "pictures" : "steps of show time",
                                            sequence ? plan.pictures : plan.steps, seed_from_clock(o));
    const SnapshotProgress report = [&](uint64_t steps, uint64_t pictures) {
        progress.update(sequence ? pictures : steps);
    };
    if (auto error = run_snapshots(job, show, snapshot, report)) return Failure{*error};
    return std::nullopt;
}

std::optional<Failure> run_bench(const Options& o, const RunPlan& plan) {
    end_cleanly_on_signals();
    auto made = headless();
    if (auto* error = std::get_if<std::string>(&made)) return Failure{*error};
    const Headless& gpu = std::get<Headless>(made);
    if (auto refused = check_size(gpu, o.width, o.height, false)) return Failure{*refused};

    const Target target = make_target(gpu, "bench", o.width, o.height, WGPUTextureUsage_RenderAttachment);
    Renderer renderer(gpu.device.get(), picture_format);
    Show show = show_for(o);
    // The show is laid out in unscaled units: 1920 pixels at scale 2 make a width of 960.
    const float w = static_cast<float>(o.width) / o.scale;
    const float h = static_cast<float>(o.height) / o.scale;
    Progress progress = Progress::on_stderr("frames", plan.pictures, seed_from_clock(o));
    uint64_t drawn = 0;
    const FrameDrawer draw = [&](const std::vector<Instance>& sprites) {
        auto failed = draw_and_wait(gpu, renderer, target, o.width, o.height, sprites);
        // Counted before the result is returned, so a frame that failed is included too.
        progress.update(++drawn);
        return failed;
    };
    const auto timed = time_frames(plan.pictures, show, w, h, o.scale, draw, monotonic_seconds);
    // Progress ends before the error or the result is printed, on both paths.
    progress.end();
    if (auto* error = std::get_if<std::string>(&timed)) return Failure{*error};
    std::printf("%s\n", bench_line(o.width, o.height, std::get<BenchResult>(timed)).c_str());
    return std::nullopt;
}

}  // namespace

std::optional<Failure> run_mode(const Options& options) {
    const auto planned = plan_run(options);
    if (auto* failure = std::get_if<Failure>(&planned)) return *failure;
    // Refers into `planned`, which must therefore outlive every use of the plan below.
    const RunPlan& plan = std::get<RunPlan>(planned);
    if (options.mode.is<Mode::Settings>()) {
#ifdef _WIN32
        show_settings_box(options.mode.as<Mode::Settings>().owner);
#else
        std::printf("%s\n", settings_text);
#endif
        return std::nullopt;
    }
    // Every other mode draws.
    if (auto missing = gpu::load_library()) {
#ifdef _WIN32
        // Started by Windows as a screen saver there is no console to say it on.
        show_error_box(*missing);
#endif
        return Failure{*missing};
    }
    if (options.mode.is<Mode::Snapshot>()) return run_snapshot(options, plan);
    if (options.mode.is<Mode::Bench>()) return run_bench(options, plan);
    // Any mode not tested above lands here, so a new one needs its own branch before this line.
    return run_display(options);
}
