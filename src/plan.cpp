#include "plan.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// max(round(seconds x 60), least), halves away from zero; NaN gives `least`; saturates.
uint64_t steps_of(double seconds, uint64_t least) {
    const double steps = std::round(seconds * 60.0);
    if (std::isnan(steps) || steps < static_cast<double>(least)) return least;
    if (steps >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(steps);
}

}  // namespace

uint64_t step_count(double seconds) { return steps_of(seconds, 1); }

uint64_t bench_frames(double seconds) { return steps_of(seconds, 6); }

std::vector<uint64_t> sequence_targets(uint64_t frames, double from, double seconds) {
    std::vector<uint64_t> targets;
    targets.reserve(frames);
    const double last = static_cast<double>(frames - 1);
    for (uint64_t i = 0; i < frames; ++i) {
        targets.push_back(step_count(from + (seconds - from) * static_cast<double>(i) / last));
    }
    return targets;
}

namespace {

// A time of the show within a day either way. NaN is kept: it takes the single first step.
std::optional<Failure> check_time(const char* option, double seconds) {
    const std::string day = std::to_string(static_cast<uint64_t>(max_show_seconds));
    if (seconds > max_show_seconds)
        return Failure{std::string(option) + " is at most " + day + " (a day of show time)", 2};
    if (seconds < -max_show_seconds) return Failure{std::string(option) + " is at least -" + day, 2};
    return std::nullopt;
}

}  // namespace

std::variant<RunPlan, Failure> plan_run(const Options& o) {
    const bool snapshot = o.mode.is<Mode::Snapshot>();
    if (!snapshot && !o.mode.is<Mode::Bench>()) return RunPlan{};
    if (o.width == 0 || o.height == 0) return Failure{"--size is at least 1x1", 2};
    if (!(o.scale > 0) || !std::isfinite(o.scale)) return Failure{"--scale is a number above 0", 2};
    if (o.scale < min_scale || o.scale > max_scale) return Failure{"--scale is from 0.5 to 4", 2};
    if (snapshot && o.mode.as<Mode::Snapshot>().path.empty()) return Failure{"--snapshot needs a file name", 2};
    if (auto refused = check_time("--seconds", o.seconds)) return *refused;
    if (!snapshot) return RunPlan{bench_frames(o.seconds), bench_frames(o.seconds)};
    if (o.frames <= 1) return RunPlan{step_count(o.seconds), 1};

    // A sequence: both ends within a day keep every target within a day, and the show only moves
    // forward, so the last step it reaches is the largest target.
    if (auto refused = check_time("--from", o.from)) return *refused;
    if (o.frames > max_frames) return Failure{"--frames is at most " + std::to_string(max_frames), 2};
    uint64_t steps = 0;
    for (uint64_t target : sequence_targets(o.frames, o.from, o.seconds))
        steps = std::max(steps, target);
    return RunPlan{steps, o.frames};
}
