#include "snapshot.h"

#include <cmath>
#include <cstdio>
#include <limits>

uint64_t step_count(double seconds) {
    const double steps = std::round(seconds * 60.0);
    if (std::isnan(steps) || steps < 1.0) return 1;
    if (steps >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(steps);
}

std::vector<uint64_t> sequence_targets(uint64_t frames, double from, double seconds) {
    std::vector<uint64_t> targets;
    targets.reserve(frames);
    const double last = static_cast<double>(frames - 1);
    for (uint64_t i = 0; i < frames; ++i) {
        targets.push_back(step_count(from + (seconds - from) * static_cast<double>(i) / last));
    }
    return targets;
}

std::string sequence_stem(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t name = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    // A leading dot names a hidden file rather than starting an extension.
    if (dot == std::string::npos || dot <= name) return path;
    return path.substr(0, dot);
}

std::string sequence_name(const std::string& stem, uint64_t index) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "_%02llu.png", static_cast<unsigned long long>(index));
    return stem + digits;
}

namespace {

void advance_steps(Show& show, uint64_t steps, float w, float h) {
    for (uint64_t i = 0; i < steps; ++i)
        show.advance(show_step, w, h);
}

}  // namespace

std::optional<std::string> run_snapshots(const SnapshotJob& job, Show& show, const PictureWriter& write) {
    const float w = static_cast<float>(job.width) / job.scale;
    const float h = static_cast<float>(job.height) / job.scale;

    if (job.frames <= 1) {
        advance_steps(show, step_count(job.seconds), w, h);
        return write(job.path, job.width, job.height, show.sprites(w, h, job.scale));
    }

    const std::vector<uint64_t> targets = sequence_targets(job.frames, job.from, job.seconds);
    const std::string stem = sequence_stem(job.path);
    uint64_t taken = 0;
    for (uint64_t i = 0; i < targets.size(); ++i) {
        // The show only moves forward; an earlier target shows the same moment again.
        if (targets[i] > taken) {
            advance_steps(show, targets[i] - taken, w, h);
            taken = targets[i];
        }
        if (auto error = write(sequence_name(stem, i), job.width, job.height, show.sprites(w, h, job.scale))) {
            return error;
        }
    }
    return std::nullopt;
}
