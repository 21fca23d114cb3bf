// The snapshot mode: step the show with a fixed step of show time and write pictures of it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plan.h"
#include "show.h"
#include "sprite.h"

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

// Told the steps taken and the pictures written so far, now and then.
using SnapshotProgress = std::function<void(uint64_t steps, uint64_t pictures)>;

// Plays the show forward to each requested moment and writes its picture; stops at the first failure.
std::optional<std::string> run_snapshots(const SnapshotJob& job, Show& show, const PictureWriter& write,
                                         const SnapshotProgress& progress = {});
