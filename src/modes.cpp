#include "modes.h"

#include <cmath>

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

std::optional<Failure> run_mode(const Options& options) {
    if (auto failure = check_drawing_options(options)) return failure;
    if (options.mode.is<Mode::Snapshot>()) return Failure{"the snapshot mode isn't built yet"};
    if (options.mode.is<Mode::Bench>()) return Failure{"the benchmark isn't built yet"};
    if (options.mode.is<Mode::Embed>()) return Failure{"drawing inside another window isn't supported yet"};
    return Failure{"the full-screen and window modes aren't built yet; try --snapshot out.png"};
}
