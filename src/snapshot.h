// The snapshot mode: step the show with a fixed step of show time and write pictures of it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "show.h"
#include "sprite.h"

// One show step: 1/60 s of show time.
inline constexpr double show_step = 0.016666666666666666;

// max(round(T x 60), 1), halves away from zero; NaN counts as 1; saturates past the largest count.
uint64_t step_count(double seconds);

// The step each picture of a sequence of `frames` (2 or more) shows.
std::vector<uint64_t> sequence_targets(uint64_t frames, double from, double seconds);

// The path without the extension of its file name: out.png gives out, a/b.c.png gives a/b.c.
std::string sequence_stem(const std::string& path);
// stem + "_" + the index with at least two digits + ".png".
std::string sequence_name(const std::string& stem, uint64_t index);

struct SnapshotJob {
    std::string path;
    uint32_t width = 0, height = 0;
    float scale = 1;
    double seconds = 0;
    uint64_t frames = 1;
    double from = 0;
};

// Renders one picture and writes it; returns the message on failure.
using PictureWriter = std::function<std::optional<std::string>(const std::string& path, uint32_t width, uint32_t height,
                                                               const std::vector<Instance>& sprites)>;

// Plays the show forward to each requested moment and writes its picture; stops at the first failure.
std::optional<std::string> run_snapshots(const SnapshotJob& job, Show& show, const PictureWriter& write);
