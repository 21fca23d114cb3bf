// The show: seven scenes one after another, 72 s each, cross-fading over 8 s, turned into one
// sprite list per frame. It knows nothing of windows or the GPU.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "look.h"
#include "rng.h"
#include "sprite.h"
#include "stage.h"

class Show {
  public:
    static constexpr double fade_start = 72.0;  // the next scene is made
    static constexpr double fade_end = 80.0;    // and takes over

    // Starts with the scene the seed picks, in the current season, not held.
    explicit Show(uint64_t seed);
    static Show starting(uint64_t seed, std::optional<SceneId> scene, std::optional<Season> season, bool hold);

    void advance(double dt, float w, float h);
    // Back to front, in pixels; the glass sprite is always last.
    std::vector<Instance> sprites(float w, float h, float scale) const;

    const Stage& current() const { return current_; }
    const std::optional<Stage>& next() const { return next_; }
    SceneId scene() const { return SceneId{index_}; }
    const std::array<uint64_t, SceneId::count>& visits() const { return visits_; }
    Season season() const { return season_; }
    bool held() const { return hold_; }
    // The cross-fade's eased progress, 0 without an incoming scene.
    float fade() const;

  private:
    Show(uint64_t seed, SceneId start, Season season, bool hold);

    SplitMix64 rng_;
    uint8_t index_;
    std::array<uint64_t, SceneId::count> visits_{};
    bool hold_;
    Season season_;
    Stage current_;
    std::optional<Stage> next_;
};

// The sprite laid over every frame: scan lines and a vignette.
Instance glass_sprite(float w, float h, float scale);
