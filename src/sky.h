// The night sky behind a scene's wall: twinkling stars, drifting bodies, shooting stars, a moon
// and a light low on the horizon, laid out in points over the drawable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "geom.h"
#include "look.h"
#include "rng.h"
#include "sprite.h"

struct Star {
    uint8_t size_class = 0;  // 0 small, 1 middle, 2 big: its drift speed and when it comes out
    Vec2 pos;                // points
    float size = 0;          // points, radius of its soft disc
    Rgb color;
    float brightness = 0;  // peak opacity factor
    float rate = 1;        // seconds, half the twinkle period
    float twinkle_phase = 0;
    float depth = 0;  // the share of its brightness that never twinkles away
    float speed = 0;  // points per second, before the sky's own factor
};

// A large soft body floating across.
struct Drifter {
    float seed = 0;
    float x = 0, y = 0;  // points, resting centre
    float near = 0;      // 0.45 to 1: nearer ones are larger, brighter, faster and drawn later
    float phase = 0;     // of its bobbing
    uint8_t look = 0;
};

// A shooting star in flight.
struct Streak {
    Vec2 pos;  // points, where it started
    Vec2 dir;  // unit, y down
    float age = 0;
    float life = 0;
};

struct Sky {
    // From the look; fixed.
    std::vector<uint8_t> looks;
    std::optional<Rgb> moon_tint;
    std::optional<LowLightLook> low_light;
    std::array<float, 2> star_fade{};
    float speed = 1;
    bool streaks = false;
    // Rebuilt whenever the extent changes.
    std::vector<Star> stars;
    std::vector<Drifter> drifters;
    std::vector<size_t> order;  // drifters far to near
    double evening = 80;        // seconds over which the sky turns from its start to its end state
    Vec2 extent;                // points the stars and drifters were placed for
    double next_streak = 0;
    Vec2 moon_at;  // fractions of the extent
    double clock = 0;
    SplitMix64 rng;
    std::optional<Streak> streak;

    Sky(uint64_t seed, const SkyLook& look);

    // One display frame over a drawable of w x h points.
    void advance(double dt, float w, float h);

    // The sky's sprites, back to front; scale in pixels per point.
    std::vector<Instance> instances(float scale) const;
    // The same, written into a list the caller keeps from frame to frame (its old content is dropped).
    void instances_into(std::vector<Instance>& out, float scale) const;

    // The moon's centre in points, when the sky has a moon.
    std::optional<Vec2> moon_center() const;

  private:
    void place(float w, float h);
};
