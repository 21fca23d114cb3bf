// The modes that run after a successful parse.
#pragma once

#include <optional>
#include <string>

#include "cli.h"

struct Failure {
    std::string message;
    int status = 1;  // 2 when the command line asked for something that makes no sense
};

// Runs the mode the options name (not Help). Nothing on success.
std::optional<Failure> run_mode(const Options& options);

// Limits on values the parser takes but that would make a picture or a benchmark run impossible
// or endless; applies to the modes that use them.
inline constexpr double max_show_seconds = 86400;  // a day of show time: 5,184,000 steps
inline constexpr uint64_t max_frames = 100000;
std::optional<Failure> check_drawing_options(const Options& options);
