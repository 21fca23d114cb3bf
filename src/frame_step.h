// One frame of a show on a screen, taken the same way by the display loop's windows and the macOS
// plug-in's views: the time since the last frame, the show advanced by it at the drawable's size in
// points, and the frame drawn at the display's scale.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "show.h"

// Seconds from `last` to `now` (monotonic nanoseconds): whole seconds plus nanoseconds / 10^9; 0
// without a last instant, or for one after now.
double seconds_since(const std::optional<int64_t>& last, int64_t now);

struct FrameStep {
    double dt = 0;           // the step the show was given (it clamps it itself)
    bool presented = false;  // what the drawing answered
};

// Draws one frame of `show` at the display's scale; true when it was presented.
using DrawFrame = std::function<bool(const Show& show, float scale)>;

// Advances `show` by the time since `last_frame` (which becomes `now`), at `width` x `height` pixels
// taken as points at `scale`, then draws it.
FrameStep step_frame(Show& show, std::optional<int64_t>& last_frame, int64_t now, uint32_t width, uint32_t height,
                 float scale, const DrawFrame& draw);
