// Scenes, seasons, piece kinds and the per-scene Look: everything that makes one scene differ
// from another is data built here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "geom.h"

struct SceneId {
    uint8_t value = 0;

    static const SceneId zen, season, night, calm, dusk, moon, drift;
    static constexpr uint8_t count = 7;

    // The exact lower-case command-line name, or none.
    static std::optional<SceneId> named(std::string_view name);
    // "Zen", "Season", ... as the frame-rate line prints it.
    std::string_view report_name() const;
    std::string_view name() const;

    friend bool operator==(SceneId a, SceneId b) { return a.value == b.value; }
    friend bool operator!=(SceneId a, SceneId b) { return a.value != b.value; }
};

inline constexpr SceneId SceneId::zen{0}, SceneId::season{1}, SceneId::night{2}, SceneId::calm{3}, SceneId::dusk{4},
    SceneId::moon{5}, SceneId::drift{6};

struct Season {
    uint8_t value = 0;

    static const Season winter, spring, summer, autumn;

    static std::optional<Season> named(std::string_view name);
    // The season of the UTC calendar date now.
    static Season now();
    // The season of the UTC date that many seconds after 1970-01-01; negative counts as 0.
    static Season at(int64_t unix_seconds);
    Season next() const { return Season{static_cast<uint8_t>((value + 1) % 4)}; }
    std::string_view name() const;

    friend bool operator==(Season a, Season b) { return a.value == b.value; }
    friend bool operator!=(Season a, Season b) { return a.value != b.value; }
};

inline constexpr Season Season::winter{0}, Season::spring{1}, Season::summer{2}, Season::autumn{3};

// How a piece's shape is made. Values from 5 up all make constellations.
struct Kind {
    uint8_t value = 0;

    static const Kind Blob, Line, Tee, Diagonal, Ring, Constellation;

    friend bool operator==(Kind a, Kind b) { return a.value == b.value; }
    friend bool operator!=(Kind a, Kind b) { return a.value != b.value; }
};

inline constexpr Kind Kind::Blob{0}, Kind::Line{1}, Kind::Tee{2}, Kind::Diagonal{3}, Kind::Ring{4},
    Kind::Constellation{5};

struct KindWeight {
    Kind kind;
    double weight = 0;
};

struct LowLightLook {
    Rgb color;
    std::array<float, 2> alpha{};  // at the scene's start, at its end
};

struct SkyLook {
    std::vector<uint8_t> looks;    // drifter body looks, taken in turn; empty: no drifters
    std::optional<Rgb> moon_tint;  // absent: no moon
    std::optional<LowLightLook> low_light;
    std::array<float, 2> star_fade{};  // star visibility at the start and at the end
    float speed = 1;
    bool streaks = false;
};

struct Look {
    std::vector<KindWeight> kinds;
    std::vector<uint8_t> bodies;
    std::optional<SkyLook> sky;
    double body_chance = 0;
    std::array<float, 2> rest_level{};  // low, high
    uint64_t cells_per_cluster = 100;
    double cell_scale = 1;
    uint64_t motion_limit = 2;
    Rgb glow;
    float dot_shade = 1;
    bool constellations = false;
    bool dots_on = true;

    // visit: how many times this scene was shown before in this run.
    static Look of(SceneId scene, Season season, uint64_t visit);
};
