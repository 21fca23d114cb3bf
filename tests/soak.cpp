// The soak: an unheld show advanced through days of show time at 60 steps a second on a 1920x1080
// drawable, making the sprite list every step as a screen would. It reports the speed, the peak
// memory, the largest list, the most Lits and falling pieces, and fails on a non-finite number in
// any sprite, on memory that keeps growing once every scene has been shown, and on a run long
// enough to have shown every scene, every season and both moons that did not.
//
// Usage: soak [--hours H | --days D] [--seed S]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plan.h"
#include "show.h"

namespace {

// Resident memory now, in KiB (from /proc: getrusage only knows the peak).
long resident_kib() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

size_t lits(const Show& show) {
    return show.current().wall.lits.size() + (show.next() ? show.next()->wall.lits.size() : 0);
}

size_t falling(const Show& show) {
    return show.current().field.falling.size() + (show.next() ? show.next()->field.falling.size() : 0);
}

// What a run has shown: a soak of one scene would prove little about the others.
struct Shown {
    std::array<bool, SceneId::count> scenes{};
    std::vector<Rgb> season_glows;  // one a season
    std::vector<Rgb> moon_tints;    // cool, and every third time warm
    uint64_t scene_count = 1, fades = 0;

    void add(std::vector<Rgb>& seen, Rgb c) {
        if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
    }
    void look_at(const Show& show) {
        scenes[show.scene().value] = true;
        const Look& look = show.current().look();
        if (show.scene() == SceneId::season) add(season_glows, look.glow);
        if (look.sky && look.sky->moon_tint) add(moon_tints, *look.sky->moon_tint);
    }
    bool everything() const {
        return std::all_of(scenes.begin(), scenes.end(), [](bool b) { return b; }) && season_glows.size() == 4 &&
               moon_tints.size() == 2;
    }
};

bool all_finite(const std::vector<Instance>& list) {
    for (const Instance& s : list) {
        const float* f = &s.center.x;
        for (int j = 0; j < 16; ++j) {
            if (!std::isfinite(f[j])) return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    double hours = 1;
    uint64_t seed = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--hours") {
            hours = std::atof(argv[i + 1]);
        } else if (arg == "--days") {
            hours = std::atof(argv[i + 1]) * 24;
        } else if (arg == "--seed") {
            seed = std::strtoull(argv[i + 1], nullptr, 10);
        } else {
            std::fprintf(stderr, "usage: soak [--hours H | --days D] [--seed S]\n");
            return 2;
        }
    }
    const float w = 1920, h = 1080, scale = 1;
    // Not below zero: a negative count would wrap round to an endless run.
    const uint64_t steps = static_cast<uint64_t>(std::llround(std::max(hours, 0.0) * 3600 * 60));
    // One round of the seven scenes with their fades; memory is measured from then on.
    const uint64_t round_steps = static_cast<uint64_t>(SceneId::count * Show::fade_end * 60);
    const uint64_t report_every = 24 * 3600 * 60;

    Show show(seed);
    Shown shown;
    shown.look_at(show);
    size_t most_sprites = 0, most_lits = 0, most_falling = 0;
    uint64_t non_finite_steps = 0;
    long resident_after_round = 0, most_resident_after_round = 0;
    long peak_after_round = 0;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t i = 1; i <= steps; ++i) {
        const SceneId before = show.scene();
        const bool fading = show.next().has_value();
        show.advance(show_step, w, h);
        if (!fading && show.next()) ++shown.fades;
        if (show.scene() != before) {
            ++shown.scene_count;
            shown.look_at(show);
        }
        const std::vector<Instance> list = show.sprites(w, h, scale);
        most_sprites = std::max(most_sprites, list.size());
        most_lits = std::max(most_lits, lits(show));
        most_falling = std::max(most_falling, falling(show));
        if (!all_finite(list)) ++non_finite_steps;
        if (i == round_steps) {
            resident_after_round = resident_kib();
            peak_after_round = peak_kib();
        }
        if (i > round_steps && i % 3600 == 0)
            most_resident_after_round = std::max(most_resident_after_round, resident_kib());
        if (i % report_every == 0) {
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Everything so far, so that a run cut short still tells what it saw.
            std::printf(
                "soak: day %llu of show time after %.0f s, %ld KiB resident (peak %ld KiB), largest list "
                "%zu, most Lits %zu, most falling %zu, steps with a non-finite number %llu\n",
                static_cast<unsigned long long>(i / report_every), secs, resident_kib(), peak_kib(), most_sprites,
                most_lits, most_falling, static_cast<unsigned long long>(non_finite_steps));
            std::fflush(stdout);
        }
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = peak_kib();

    std::printf("soak: %.2f hours of show time, %llu steps in %.1f s: %.0f steps/s\n", hours,
                static_cast<unsigned long long>(steps), secs, static_cast<double>(steps) / secs);
    std::printf("soak: largest sprite list %zu, most Lits %zu, most falling pieces %zu\n", most_sprites, most_lits,
                most_falling);
    std::printf("soak: steps with a non-finite number in a sprite: %llu\n",
                static_cast<unsigned long long>(non_finite_steps));
    if (steps > round_steps) {
        std::printf(
            "soak: peak memory %ld KiB (%ld KiB after the first round of scenes); resident %ld KiB after "
            "the first round, at most %ld KiB later\n",
            peak, peak_after_round, resident_after_round, most_resident_after_round);
    } else {
        std::printf("soak: peak memory %ld KiB (shorter than a round of scenes)\n", peak);
    }

    std::printf(
        "soak: %llu scenes shown with %llu cross-fades; %zu of the 7 scenes, the season scene in %zu seasons, "
        "%zu moon tints\n",
        static_cast<unsigned long long>(shown.scene_count), static_cast<unsigned long long>(shown.fades),
        static_cast<size_t>(std::count(shown.scenes.begin(), shown.scenes.end(), true)), shown.season_glows.size(),
        shown.moon_tints.size());

    bool ok = non_finite_steps == 0;
    // The season scene comes back every 7 scenes a season on, the moon warm every third time: four
    // rounds show them all.
    if (steps >= 4 * round_steps && !shown.everything()) {
        std::printf("soak: FAILED: not every scene, season and moon came by\n");
        ok = false;
    }
    // Flat: once every scene has been made, later rounds reuse what the first one grew to; a little
    // slack covers the allocator's own bookkeeping.
    if (steps > round_steps && most_resident_after_round > resident_after_round + 1024) {
        std::printf("soak: FAILED: memory grew by %ld KiB after the first round\n",
                    most_resident_after_round - resident_after_round);
        ok = false;
    }
    if (!ok) std::printf("soak: FAILED\n");
    return ok ? 0 : 1;
}
