#include "snapshot.h"

#include <cmath>
#include <cstdio>
#include <limits>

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

// Reports every so many steps, so that a long stretch of show time shows its progress too.
constexpr uint64_t steps_between_reports = 1024;

void advance_steps(Show& show, uint64_t steps, float w, float h, uint64_t& taken, uint64_t pictures,
                   const SnapshotProgress& progress) {
    for (uint64_t i = 0; i < steps; ++i) {
        show.advance(show_step, w, h);
        if (++taken % steps_between_reports == 0 && progress) progress(taken, pictures);
    }
}

}  // namespace

std::optional<std::string> run_snapshots(const SnapshotJob& job, Show& show, const PictureWriter& write,
                                         const SnapshotProgress& progress) {
    const float w = static_cast<float>(job.width) / job.scale;
    const float h = static_cast<float>(job.height) / job.scale;
    uint64_t taken = 0;

    if (job.frames <= 1) {
        advance_steps(show, step_count(job.seconds), w, h, taken, 0, progress);
        return write(job.path, job.width, job.height, show.sprites(w, h, job.scale));
    }

    const std::vector<uint64_t> targets = sequence_targets(job.frames, job.from, job.seconds);
    const std::string stem = sequence_stem(job.path);
    for (uint64_t i = 0; i < targets.size(); ++i) {
        // The show only moves forward; an earlier target shows the same moment again.
        if (targets[i] > taken) advance_steps(show, targets[i] - taken, w, h, taken, i, progress);
        if (auto error = write(sequence_name(stem, i), job.width, job.height, show.sprites(w, h, job.scale))) {
            return error;
        }
        if (progress) progress(taken, i + 1);
    }
    return std::nullopt;
}
