/*
 * Times a run of the show frame by frame with a clock and a drawer supplied by the caller, then
 * formats the figures as one line of text. Each pass advances the show, draws its sprites and
 * hands a drawing error straight back, dropping the timings so far.
 */
#include "bench.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "snapshot.h"

double monotonic_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::variant<BenchResult, std::string> time_frames(uint64_t frames, Show& show, float w, float h, float scale,
                                                   const FrameDrawer& draw, const Clock& now) {
    double sum = 0, slowest = 0;
    for (uint64_t i = 0; i < frames; ++i) {
        const double t0 = now();
        show.advance(show_step, w, h);
        if (auto error = draw(show.sprites(w, h, scale))) return *error;
        const double ms = (now() - t0) * 1000.0;
        // Pipelines and buffers settle during the first frames; they are not counted.
        if (i >= warm_up_frames) {
            sum += ms;
            slowest = std::max(slowest, ms);
        }
    }
    // With 5 warm-up frames, 8 frames leave 3 counted; 5 or fewer leave 0, where the divisor of 1
    // gives a mean of 0.
    const uint64_t counted = frames > warm_up_frames ? frames - warm_up_frames : 0;
    return BenchResult{sum / static_cast<double>(std::max<uint64_t>(counted, 1)), slowest};
}

std::string bench_line(uint32_t width, uint32_t height, const BenchResult& r) {
    char line[160];
    std::snprintf(line, sizeof line, "%ux%u: %.2f ms a frame, slowest %.2f ms (%.0f fps at most)", width, height,
                  r.mean_ms, r.slowest_ms, 1000.0 / r.mean_ms);
    return line;
}
