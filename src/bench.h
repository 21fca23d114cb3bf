// The benchmark: play the show in fixed steps, draw every step off screen, wait for each frame.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "plan.h"
#include "show.h"
#include "sprite.h"

struct BenchResult {
    double mean_ms = 0;
    double slowest_ms = 0;
};

// Draws one frame's sprites and waits until the GPU has finished it; the message on failure.
using FrameDrawer = std::function<std::optional<std::string>(const std::vector<Instance>& sprites)>;
// Seconds on a monotonic clock.
using Clock = std::function<double()>;

inline constexpr uint64_t warm_up_frames = 5;

std::variant<BenchResult, std::string> time_frames(uint64_t frames, Show& show, float w, float h, float scale,
                                                   const FrameDrawer& draw, const Clock& now);

// "1920x1080: 2.41 ms a frame, slowest 3.97 ms (415 fps at most)"
std::string bench_line(uint32_t width, uint32_t height, const BenchResult& result);

double monotonic_seconds();
