/*
 * Measures the gap since the last frame, advances the show by it, and only then draws, so the
 * picture shows the state at `now`.
 */
#include "frame_step.h"

double seconds_since(const std::optional<int64_t>& last, int64_t now) {
    if (!last || *last > now) return 0;
    const int64_t d = now - *last;
    return static_cast<double>(d / 1000000000) + static_cast<double>(d % 1000000000) / 1e9;
}

FrameStep step_frame(Show& show, std::optional<int64_t>& last_frame, int64_t now, uint32_t width, uint32_t height,
                 float scale, const DrawFrame& draw) {
    FrameStep frame;
    frame.dt = seconds_since(last_frame, now);
    // Stored before the drawing answers, so a frame that isn't presented still counts as elapsed.
    last_frame = now;
    show.advance(frame.dt, static_cast<float>(width) / scale, static_cast<float>(height) / scale);
    frame.presented = draw(show, scale);
    return frame;
}
