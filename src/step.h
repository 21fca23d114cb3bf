// Every scene part cuts its time step to [0, 0.1] s, so that a pause never skips ahead; a step
// that is not a number counts as a long one rather than poisoning the clocks.
#pragma once

#include <algorithm>
#include <cmath>

inline constexpr double max_step = 0.1;

inline double clamp_step(double dt) {
    if (std::isnan(dt)) return max_step;
    return std::min(std::max(dt, 0.0), max_step);
}
