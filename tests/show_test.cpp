/*
 * Drives a Show through simulated time and checks which scene plays, how one scene cross-fades
 * into the next, and which sprites come out. A test builds a show from a seed, or from an explicit
 * scene, season and hold flag, steps it with advance, then reads current(), next(), fade() and
 * sprites(). Scene clocks are the yardstick: an unheld scene gets a successor at 72 s and hands
 * over about 8 s later. Randomness comes from the seed alone, so runs can be compared byte for
 * byte or replayed with a separate SplitMix64.
 */
#include "show.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "sprite_lists.h"

namespace {

constexpr double step = 1.0 / 60;
constexpr float W = 320, H = 200;  // small drawables keep long runs quick

// Steps until the current scene's clock reaches the given time (overshooting by at most 1 ns).
void advance_to(Show& show, double clock) {
    while (show.current().clock < clock) {
        // Steps are capped at 0.1 because advance cuts longer ones to that anyway. The 1e-9 floor
        // keeps the loop moving when the remainder is tiny. The clock is that of whichever scene
        // is current, so in an unheld show the target must lie before the hand-over, after which a
        // younger clock is read.
        show.advance(std::min(0.1, std::max(clock - show.current().clock, 1e-9)), W, H);
    }
}

}  // namespace

TEST(Show, StartSceneIsSeedModSeven) {
    // The remainders are 0, 4, 6 and 0: seed 11 gives 11 mod 7 = 4, which is dusk, and 14 wraps
    // round to zen.
    const std::pair<uint64_t, SceneId> cases[] = {
        {0, SceneId::zen}, {11, SceneId::dusk}, {13, SceneId::drift}, {14, SceneId::zen}};
    for (const auto& [seed, scene] : cases) {
        const Show show(seed);
        EXPECT_EQ(show.scene(), scene) << seed;
        EXPECT_EQ(show.visits()[scene.value], 1u);
        EXPECT_FALSE(show.held());
        EXPECT_EQ(show.season(), Season::now());
    }
    // An explicit scene wins over the seed, since seed 0 alone would start with zen.
    EXPECT_EQ(Show::starting(0, SceneId::moon, Season::autumn, true).scene(), SceneId::moon);
}

TEST(Show, StepsAreClamped) {
    Show show = Show::starting(2, SceneId::zen, Season::winter, false);
    show.advance(-1, W, H);
    EXPECT_EQ(show.current().clock, 0.0);
    show.advance(5, W, H);
    EXPECT_NEAR(show.current().clock, 0.1, 1e-15);
    // A step that is not a number is a long one, not a clock stuck at NaN for good.
    show.advance(std::nan(""), W, H);
    EXPECT_NEAR(show.current().clock, 0.2, 1e-15);
}

TEST(Show, HeldShowNeverChangesScene) {
    Show show = Show::starting(4, SceneId::dusk, Season::winter, true);
    // 100 s is well past the 72 s at which an unheld show would make its next scene.
    advance_to(show, 100);
    EXPECT_FALSE(show.next());
    EXPECT_EQ(show.scene(), SceneId::dusk);
    const auto sprites = show.sprites(W, H, 1);
    // The stage's own list with unchanged alphas, then the glass.
    const auto own = show.current().sprites(W, H, 1);
    ASSERT_EQ(sprites.size(), own.size() + 1);
    EXPECT_TRUE(same_bytes({sprites.begin(), sprites.end() - 1}, own));
    EXPECT_EQ(sprites.back().kind.x, code(SpriteKind::CrtGlass));
}

TEST(Show, CrossFadeTimeline) {
    Show show = Show::starting(9, SceneId::zen, Season::winter, false);
    advance_to(show, 71.95);
    EXPECT_FALSE(show.next());
    advance_to(show, 72.0);
    ASSERT_TRUE(show.next());
    EXPECT_EQ(show.fade(), 0.0f);
    // Made at 72 s: the incoming scene's sprites are all left out, and the outgoing ones are untouched.
    const auto at72 = show.sprites(W, H, 1);
    const auto own = show.current().sprites(W, H, 1);
    EXPECT_TRUE(same_bytes({at72.begin(), at72.end() - 1}, own));

    advance_to(show, 76.0);
    // The fade runs from 72 s to 80 s, so 76 s is its midpoint, where outgoing alphas are scaled
    // by 1 - 0.5.
    EXPECT_NEAR(show.fade(), 0.5f, 1e-5f);
    const auto at76 = show.sprites(W, H, 1);
    const auto outgoing = show.current().sprites(W, H, 1);
    EXPECT_GT(at76.size(), outgoing.size() + 1);
    EXPECT_NEAR(at76[0].color.w, outgoing[0].color.w * 0.5f, 1e-6f);

    advance_to(show, 79.9);
    // A linear fade would stand at 7.9 / 8 = 0.9875 here, so this bound needs a curve that eases
    // out.
    EXPECT_GT(show.fade(), 0.99f);
    EXPECT_LT(show.sprites(W, H, 1)[0].color.w, 0.01f * outgoing[0].color.w + 1e-6f);

    while (show.next())
        show.advance(0.01, W, H);
    EXPECT_EQ(show.scene(), SceneId::season);
    EXPECT_EQ(show.visits()[SceneId::season.value], 1u);
    // The incoming scene was made in the step that crossed 72 s and took that whole step.
    EXPECT_GE(show.current().clock, 8.0);
    // The step from 71.95 to 72 was 0.05 s long, so the new scene's clock reads about 8.05 when it
    // takes over.
    EXPECT_LE(show.current().clock, 8.1);
}

TEST(Show, GlassIsAlwaysLastAndDriftDrawsNoDots) {
    Show show = Show::starting(6, SceneId::drift, Season::winter, false);
    for (int i = 0; i < 120; ++i)
        show.advance(step, W, H);
    const auto sprites = show.sprites(W, H, 2);
    const Instance& glass = sprites.back();
    EXPECT_EQ(glass.kind.x, code(SpriteKind::CrtGlass));
    // Sprites are in pixels: at scale 2 the 320 x 200 drawable is 640 x 400, so its centre and its
    // half size are both (320, 200).
    EXPECT_EQ(glass.center, (Vec2{W, H}));
    EXPECT_EQ(glass.half, (Vec2{W, H}));
    EXPECT_EQ(glass.params, (Vec4{2, 220, 560, 3}));
    EXPECT_EQ(sprites.front().kind.x, code(SpriteKind::Backdrop));
    // Skips the backdrop in front and the glass at the end; a dot between them would fail the
    // check.
    for (size_t i = 1; i + 1 < sprites.size(); ++i) {
        const float k = sprites[i].kind.x;
        EXPECT_TRUE(k == code(SpriteKind::SoftLight) || k == code(SpriteKind::Body) || k == code(SpriteKind::Hairline))
            << "sprite " << i << " has kind " << k;
    }
}

// Each scene's seed is the next draw of the show's own stream, started at the show's seed.
TEST(Show, SceneSeedsAreSuccessiveDrawsOfTheShowsStream) {
    const uint64_t seed = 0xC0FFEE;
    Show show = Show::starting(seed, SceneId::dusk, Season::autumn, false);
    SplitMix64 r{seed};
    const uint64_t first = r.draw(), second = r.draw();
    // Each draw adds this constant to the state, so the sum confirms that exactly two draws were
    // made.
    EXPECT_EQ(r.state, seed + 2 * 0x9E3779B97F4A7C15ull);

    const Wall wall_of_first(first, 1);
    EXPECT_EQ(show.current().wall.glow_phase, wall_of_first.glow_phase);
    EXPECT_EQ(show.current().sky->moon_at, Sky(first, *Look::of(SceneId::dusk, Season::autumn, 0).sky).moon_at);

    advance_to(show, 72);
    ASSERT_TRUE(show.next());
    // Dusk is followed by moon, whose wall and sky are both built from the second draw.
    const Wall wall_of_second(second, 1);
    EXPECT_EQ(show.next()->wall.glow_phase, wall_of_second.glow_phase);
    EXPECT_EQ(show.next()->sky->moon_at, Sky(second, *Look::of(SceneId::moon, Season::autumn, 0).sky).moon_at);
}

TEST(Show, SeasonSceneMovesOnASeasonEachVisit) {
    Show show = Show::starting(21, SceneId::season, Season::spring, false);
    std::vector<Rgb> glows{show.current().look().glow};
    SceneId last = show.scene();
    while (glows.size() < 3) {
        show.advance(0.1, 120, 80);
        // Records a glow only when the scene changes, so one visit adds one entry however many
        // steps it lasts.
        if (show.scene() != last) {
            last = show.scene();
            if (last == SceneId::season) glows.push_back(show.current().look().glow);
        }
    }
    EXPECT_EQ(glows[0], Look::of(SceneId::season, Season::spring, 0).glow);
    EXPECT_EQ(glows[1], Look::of(SceneId::season, Season::summer, 0).glow);
    EXPECT_EQ(glows[2], Look::of(SceneId::season, Season::autumn, 0).glow);
    // The later visits look like summer and autumn, yet the show's own season stays as given.
    EXPECT_EQ(show.season(), Season::spring);
}

TEST(Show, SameSeedSameSprites) {
    Show a = Show::starting(77, SceneId::night, Season::winter, false);
    Show b = Show::starting(77, SceneId::night, Season::winter, false);
    Show c = Show::starting(78, SceneId::night, Season::winter, false);
    bool differs = false;
    for (int i = 0; i < 60 * 20; ++i) {
        a.advance(step, W, H);
        b.advance(step, W, H);
        c.advance(step, W, H);
        if (i % 30 == 0) {
            ASSERT_TRUE(same_bytes(a.sprites(W, H, 1.5f), b.sprites(W, H, 1.5f))) << "step " << i;
            // A neighbouring seed must differ at least once, or the equality above would also pass
            // for sprites that ignore the seed.
            differs |= !same_bytes(a.sprites(W, H, 1.5f), c.sprites(W, H, 1.5f));
        }
    }
    EXPECT_TRUE(differs);
}

TEST(Show, LongRunsStayFiniteAndBoundedAndVisitEveryScene) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        Show show(seed);
        std::set<uint8_t> scenes;
        size_t most_sprites = 0, most_lits = 0, most_falling = 0;
        // 600 s is enough for seven scenes: the first hands over at about 80 s and later ones
        // after some 72 s each, so the seventh is current from about 440 s.
        for (int i = 0; i < 60 * 600; ++i) {
            show.advance(step, W, H);
            scenes.insert(show.scene().value);
            most_lits = std::max(most_lits, show.current().wall.lits.size());
            most_falling = std::max(most_falling, show.current().field.falling.size());
            if (i % 20 == 0) {
                const auto sprites = show.sprites(W, H, 2);
                most_sprites = std::max(most_sprites, sprites.size());
                const std::string what = "seed " + std::to_string(seed);
                // A fatal failure inside expect_sane returns only from that helper; this wrapper
                // makes it end the test as well.
                ASSERT_NO_FATAL_FAILURE(expect_sane(sprites, what.c_str(), i));
            }
        }
        EXPECT_EQ(scenes.size(), 7u) << "seed " << seed;
        // Three sprites a dot at most, about 1800 dots at most, two scenes during a cross-fade.
        EXPECT_LT(most_sprites, 12000u);
        EXPECT_LT(most_lits, 40u);
        EXPECT_LT(most_falling, 10u);
    }
}
