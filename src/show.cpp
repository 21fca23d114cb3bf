/*
 * Runs the endless cycle of scenes and merges them into one sprite list per frame. advance() moves
 * the current stage, creates the following one when the fade begins and replaces the current one
 * when it ends. sprites() reads that state without changing it, weighting the two stages by
 * fade(). The random generator is drawn from once per stage, so a seed fixes the series of stage
 * seeds.
 */
#include "show.h"

#include <algorithm>

#include "step.h"

namespace {

constexpr float min_incoming_alpha = 0.0005f;

}  // namespace

Show::Show(uint64_t seed) : Show(starting(seed, std::nullopt, std::nullopt, false)) {}

Show Show::starting(uint64_t seed, std::optional<SceneId> scene, std::optional<Season> season, bool hold) {
    // With seven scenes, seed 10 starts at scene 3.
    const SceneId start = scene ? *scene : SceneId{static_cast<uint8_t>(seed % SceneId::count)};
    return Show(seed, start, season ? *season : Season::now(), hold);
}

// rng_ is declared before current_ and so is ready when the first stage's seed is drawn from it.
Show::Show(uint64_t seed, SceneId start, Season season, bool hold)
    : rng_{seed}, index_(start.value), hold_(hold), season_(season), current_(rng_.draw(), Look::of(start, season, 0)) {
    visits_[start.value] = 1;
}

void Show::advance(double dt, float w, float h) {
    const double step = clamp_step(dt);
    current_.advance(step, w, h);
    // A held show never makes a next stage, so fade() stays 0 and the scene runs on.
    if (hold_) return;

    if (!next_ && current_.clock >= fade_start) {
        const uint8_t k = static_cast<uint8_t>((index_ + 1) % SceneId::count);
        const uint64_t visit = visits_[k];
        Season season = season_;
        if (k == SceneId::season.value) {
            // The season scene comes back a season later each time round.
            for (uint64_t i = 0; i < visit % 4; ++i)
                season = season.next();
        }
        next_.emplace(rng_.draw(), Look::of(SceneId{k}, season, visit));
        next_->advance(0.0, w, h);  // laid out before it is first drawn
    }
    if (next_) next_->advance(step, w, h);

    if (next_ && current_.clock >= fade_end) {
        index_ = static_cast<uint8_t>((index_ + 1) % SceneId::count);
        visits_[index_] += 1;
        // The stage keeps the clock it ran during the fade, so its own fade comes 72 s after it
        // was made, not after it took over.
        current_ = std::move(*next_);
        next_.reset();
    }
}

float Show::fade() const {
    if (!next_) return 0.0f;
    // 0.125 is 1 / (fade_end - fade_start). At clock 74, x is 0.25 and the eased result 0.15625.
    const float x = static_cast<float>(std::clamp((current_.clock - fade_start) * 0.125, 0.0, 1.0));
    return x * x * (3.0f - 2.0f * x);
}

std::vector<Instance> Show::sprites(float w, float h, float scale) const {
    const float f = fade();
    // One list for the whole frame: both scenes and the glass, with room reserved for all of them.
    std::vector<Instance> list;
    list.reserve(current_.capacity() + (next_ ? next_->capacity() : 0) + 1);
    current_.append_sprites(list, w, h, scale);
    // The list holds only the current scene here; this must run before the incoming one is
    // appended.
    if (f > 0.0f) {
        for (Instance& sprite : list)
            sprite.color.w *= 1.0f - f;
    }
    if (next_) {
        // Only the incoming scene is thinned: its nearly invisible sprites are not worth drawing.
        const size_t first = list.size();
        next_->append_sprites(list, w, h, scale);
        // Compacts in place and keeps the order; kept never passes i, so no unread sprite is
        // overwritten.
        size_t kept = first;
        for (size_t i = first; i < list.size(); ++i) {
            Instance sprite = list[i];
            sprite.color.w *= f;
            if (sprite.color.w > min_incoming_alpha) list[kept++] = sprite;
        }
        list.resize(kept);
    }
    list.push_back(glass_sprite(w, h, scale));
    return list;
}

Instance glass_sprite(float w, float h, float scale) {
    Instance glass;
    // Half size equals centre, so the quad covers the whole target.
    glass.center = {w * 0.5f * scale, h * 0.5f * scale};
    glass.half = glass.center;
    glass.color = {1, 1, 1, 1};
    glass.params = {scale, 220, 560, 3};
    glass.kind = {code(SpriteKind::CrtGlass), 0, 0, 0};
    return glass;
}
