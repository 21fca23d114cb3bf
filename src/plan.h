// What a drawing run will do, worked out from the options before anything is drawn: how many show
// steps and pictures it takes, or why the options can't be run. Plain arithmetic, no GPU.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli.h"

struct Failure {
    std::string message;
    int status = 1;  // 2 when the command line asked for something that makes no sense
};

// One show step: 1/60 s of show time.
inline constexpr double show_step = 0.016666666666666666;

// Limits on values the parser takes but that would make a picture or a benchmark run impossible
// or endless.
inline constexpr double max_show_seconds = 86400;  // a day of show time either way
inline constexpr uint64_t max_steps = 5184000;     // the steps of a day
inline constexpr uint64_t max_frames = 100000;
// The densities displays have (1, 2, 3 pixels a point). Beyond 4 the details drawn in points
// (corner brackets, scan lines) outgrow the cells and turn into blocks and bands; below 0.5 they
// fall under a pixel and fade away; far beyond, the sizes in points underflow.
inline constexpr float min_scale = 0.5f;
inline constexpr float max_scale = 4.0f;

// max(round(T x 60), 1), halves away from zero; NaN counts as 1; saturates past the largest count.
uint64_t step_count(double seconds);

// max(round(seconds x 60), 6), halves away from zero; NaN gives 6; saturates.
uint64_t bench_frames(double seconds);

// The step each picture of a sequence of `frames` (2 or more) shows.
std::vector<uint64_t> sequence_targets(uint64_t frames, double from, double seconds);

struct RunPlan {
    uint64_t steps = 0;     // show steps advanced in all (the show only goes forward)
    uint64_t pictures = 0;  // pictures written, or frames drawn by the benchmark
};

// The plan of a --snapshot or --bench run, or the message (status 2) for options that can't be
// run; every plan is at most max_steps steps and max_frames pictures (max_steps bench frames).
// Other modes draw no pictures here: their plan is empty.
std::variant<RunPlan, Failure> plan_run(const Options& options);
