/*
 * Checks the Sky model: its stars, drifters, moon, shooting stars and low light. The constructor
 * takes four random draws, advance places stars and drifters when the extent changes and then
 * moves things along, and instances turns the current state into sprites in pixels. Many tests
 * copy the sky's generator, repeat the expected draws by hand and compare exactly, so both the
 * order of the draws and the rounding of the formulas are pinned. Others place the sky with a zero
 * step and then set the clock or a field directly, to look at one moment without running up to it.
 */
#include "sky.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sprite_lists.h"

namespace {

constexpr double frame_dt = 1.0 / 60;

// Dereferences the look's optional sky, so it may only be called for scenes that have one.
SkyLook sky_of(SceneId scene, uint64_t visit = 0) { return *Look::of(scene, Season::winter, visit).sky; }

// A sky with nothing but stars, which never change on their own.
SkyLook plain_stars(std::array<float, 2> fade = {1, 1}) {
    SkyLook look;
    // The pair holds star visibility at the start and end of the evening; equal values keep it
    // constant.
    look.star_fade = fade;
    return look;
}

// --- construction and placement -------------------------------------------------------------

TEST(SkyModel, MoonAndFirstStreakComeFromTheSeedsFirstFourDraws) {
    // The third seed equals the constant it is xored with, so the generator also gets tested from
    // a state of 0.
    for (uint64_t seed : {0ull, 1ull, 0x51CA5EEDull, 0xDEADBEEFCAFEull}) {
        const Sky sky(seed, sky_of(SceneId::moon));
        SplitMix64 r{seed ^ 0x51CA5EED};
        const double u1 = r.uniform(), u2 = r.uniform(), u3 = r.uniform(), u4 = r.uniform();
        // The first draw picks a side: x lies in 0.66 to 0.80 or in 0.20 to 0.34 of the width, and
        // y in 0.22 to 0.32 of the height.
        EXPECT_EQ(sky.moon_at.x, static_cast<float>((u1 < 0.5 ? 0.66 : 0.2) + 0.14 * u2));
        EXPECT_EQ(sky.moon_at.y, static_cast<float>(0.22 + 0.1 * u3));
        // The first streak falls due between 6 and 14 s. It is drawn even for the moon scene,
        // which flies none, so the later draws line up whatever the look.
        EXPECT_EQ(sky.next_streak, 6 + 8 * u4);
        EXPECT_EQ(sky.rng.state, r.state);
        EXPECT_TRUE(sky.stars.empty());
        EXPECT_TRUE(sky.instances(1).empty());  // nothing placed yet
    }
}

TEST(SkyModel, StarCountFollowsTheAreaUpTo2500) {
    struct Case {
        float w, h;
        size_t count;
        double spread;
    };
    // One star per 1400 square points, rounded down: 30 x 40 gives 1200 / 1400, so none, and 100 x
    // 14 gives exactly one. 3000 x 2000 would give 4285 but is cut to 2500, and the sizes grow by
    // sqrt(4285 / 2500), about 1.31, to make up for it.
    const Case cases[] = {
        {1400, 1000, 1000, 1}, {3000, 2000, 2500, std::sqrt(4285.0 / 2500)}, {30, 40, 0, 1}, {100, 14, 1, 1}};
    for (const Case& c : cases) {
        Sky sky(8, plain_stars());
        sky.advance(0, c.w, c.h);
        EXPECT_EQ(sky.stars.size(), c.count) << c.w << " x " << c.h;
        // With no stars there is no first star to measure.
        if (c.count == 0) continue;
        // The first star takes the same draws on any extent, so its size shows the spread.
        Sky reference(8, plain_stars());
        reference.advance(0, 1400, 1000);
        EXPECT_NEAR(sky.stars[0].size / reference.stars[0].size, c.spread, 1e-6);
    }
}

TEST(SkyModel, StarsAreMadeWithinTheirRanges) {
    Sky sky(21, plain_stars());
    // This extent gives exactly 1000 stars and no spread, so the raw size ranges hold and the
    // shares below can divide by 1000.
    sky.advance(0, 1400, 1000);
    size_t per_class[3] = {};
    for (const Star& s : sky.stars) {
        // Must be fatal, because the class indexes a three-element array on the next line.
        ASSERT_LE(s.size_class, 2);
        ++per_class[s.size_class];
        const float base_speed = s.size_class == 2 ? 8 : s.size_class == 1 ? 4.5f : 2.5f;
        EXPECT_TRUE(s.speed >= 0.9f * base_speed && s.speed <= 1.1f * base_speed);
        if (s.size_class == 2) {
            EXPECT_TRUE(s.size >= 5 && s.size <= 8);
            // The final brightness is 0.6 times the drawn one: 0.7 to 1 for big stars becomes 0.42
            // to 0.6, and 0.25 to 0.6 for the others becomes 0.15 to 0.36.
            EXPECT_TRUE(s.brightness >= 0.42f && s.brightness <= 0.6f);
        } else {
            EXPECT_EQ(s.size_class == 1, s.size > 3.4f);
            EXPECT_TRUE(s.size >= 2 && s.size <= 4.5f);
            EXPECT_TRUE(s.brightness >= 0.15f && s.brightness <= 0.36f);
        }
        EXPECT_TRUE(s.pos.x >= 0 && s.pos.x < 1400 && s.pos.y >= 0 && s.pos.y < 1000);
        EXPECT_TRUE(s.rate >= 1.6f && s.rate <= 4.5f);
        EXPECT_TRUE(s.depth >= 0.25f && s.depth <= 0.6f);
        EXPECT_EQ(s.color.b, 1);
        // The tint takes at most 0.3 * 0.25 = 0.075 off red and half as much off green, so stars
        // run from white to slightly blue.
        EXPECT_TRUE(s.color.r >= 0.925f && s.color.r <= s.color.g);
    }
    // 12 % big; of the rest, sizes above 3.4 in [2, 4.5) are 44 %.
    EXPECT_NEAR(double(per_class[2]) / 1000, 0.12, 0.03);
    // For 1000 stars the standard deviation is about 0.010 for the big share and 0.015 for this
    // one, so both tolerances are roughly three deviations wide.
    EXPECT_NEAR(double(per_class[1]) / 1000, 0.88 * 0.44, 0.05);
}

// The order of the draws is what makes one seed give one sky on every run.
TEST(SkyModel, PlacementDrawsStarsThenDriftersInOrder) {
    Sky sky(31, sky_of(SceneId::drift));
    // Copied after the constructor's four draws and before placement, so the copy starts at the
    // first star's first draw.
    SplitMix64 r = sky.rng;
    const float w = 1400, h = 700;
    sky.advance(0, w, h);
    ASSERT_EQ(sky.stars.size(), 700u);

    double u[10];
    for (double& x : u)
        x = r.uniform();
    const Star& s = sky.stars[0];
    EXPECT_EQ(s.size_class, u[0] < 0.12 ? 2 : static_cast<float>(2 + 2.5 * u[1]) > 3.4f ? 1 : 0);
    EXPECT_EQ(s.color.r, static_cast<float>(1 - 0.3 * static_cast<float>(0.25 * u[2])));
    EXPECT_EQ(s.pos, (Vec2{static_cast<float>(w * u[4]), static_cast<float>(h * u[5])}));
    EXPECT_EQ(s.rate, static_cast<float>(1.6 + 2.9 * u[6]));
    EXPECT_EQ(s.twinkle_phase, static_cast<float>(6.283185307179586 * u[7]));
    EXPECT_EQ(s.depth, static_cast<float>(0.25 + 0.35 * u[8]));
    // The first star used draws 0 to 9; this skips the ten draws of every other star to reach the
    // first drifter.
    for (size_t k = 10; k < 10 * sky.stars.size(); ++k)
        r.draw();

    const Drifter& d = sky.drifters[0];
    // One bit chooses between two neighbouring looks, which for drifter 0 are looks 0 and 1.
    const uint64_t b = r.draw() & 1;
    EXPECT_EQ(d.look, sky.looks[b]);
    EXPECT_EQ(d.near, static_cast<float>(0.45 + 0.55 * r.uniform()));
    // The width plus 200 points on either side is cut into six slots, and a drifter starts in the
    // middle 80 % of its own. Here a slot is 1800 / 6 = 300 wide, so drifter 0 lands between -170
    // and 70.
    EXPECT_EQ(d.x, static_cast<float>((w + 400.0) * (0.1 + 0.8 * r.uniform()) / 6 - 200));
    EXPECT_EQ(d.seed, static_cast<float>(r.uniform()));
    EXPECT_EQ(d.y, static_cast<float>(h * (0.15 + 0.7 * r.uniform())));
    EXPECT_EQ(d.phase, static_cast<float>(6.283185307179586 * r.uniform()));
}

// Every star, on a drawable past the cap so that the spread shows, is made from its ten draws.
TEST(SkyModel, EveryStarFollowsItsTenDraws) {
    const float w = 3000, h = 2000;
    Sky sky(41, plain_stars());
    SplitMix64 r = sky.rng;
    sky.advance(0, w, h);
    ASSERT_EQ(sky.stars.size(), 2500u);
    const auto spread = static_cast<float>(std::sqrt(4285.0 / 2500));
    for (const Star& s : sky.stars) {
        double u[10];
        for (double& x : u)
            x = r.uniform();
        const bool big = u[0] < 0.12;
        const double size = big ? 5 + 3 * u[1] : 2 + 2.5 * u[1];
        // Written as 1 - 0.7 and not 0.3 because the two differ in the last bits of a double, and
        // the comparisons below are exact. The same holds for 1.1 - 0.9 in the speed.
        const double brightness = big ? 0.7 + (1 - 0.7) * u[3] : 0.25 + 0.35 * u[3];
        // The class is decided on the size before the spread: a raw size of 3 grows to about 3.93
        // here but stays in class 0.
        const uint8_t size_class = big ? 2 : static_cast<float>(size) > 3.4f ? 1 : 0;
        // Rounded to float before it is used, as both colour channels are computed from the
        // rounded value.
        const float q = static_cast<float>(0.25 * u[2]);
        const double base_speed = size_class == 2 ? 8 : size_class == 1 ? 4.5 : 2.5;
        ASSERT_EQ(s.size_class, size_class);
        ASSERT_EQ(s.color, (Rgb{static_cast<float>(1 - 0.3 * q), static_cast<float>(1 - 0.15 * q), 1}));
        ASSERT_EQ(s.pos, (Vec2{static_cast<float>(w * u[4]), static_cast<float>(h * u[5])}));
        ASSERT_EQ(s.size, static_cast<float>(spread * size));
        ASSERT_EQ(s.brightness, static_cast<float>(0.6 * brightness));
        ASSERT_EQ(s.rate, static_cast<float>(1.6 + 2.9 * u[6]));
        ASSERT_EQ(s.twinkle_phase, static_cast<float>(6.283185307179586 * u[7]));
        ASSERT_EQ(s.depth, static_cast<float>(0.25 + 0.35 * u[8]));
        ASSERT_EQ(s.speed, static_cast<float>(base_speed * (0.9 + (1.1 - 0.9) * u[9])));
    }
    EXPECT_EQ(sky.rng.state, r.state);  // no drifter looks: no more draws
}

TEST(SkyModel, PlacesOnlyWhenTheExtentChanges) {
    Sky sky(3, sky_of(SceneId::drift));
    sky.advance(frame_dt, 1400, 1000);
    const uint64_t after_first = sky.rng.state;
    const float y = sky.stars[5].pos.y;
    sky.advance(frame_dt, 1400, 1000);
    EXPECT_EQ(sky.rng.state, after_first);
    // Stars move only sideways, so an unchanged y shows that this one was not placed anew.
    EXPECT_EQ(sky.stars[5].pos.y, y);

    const Vec2 moon_at = sky.moon_at;
    const double next_streak = sky.next_streak;
    sky.advance(frame_dt, 1500, 1000);
    EXPECT_NE(sky.rng.state, after_first);
    // 1500 * 1000 / 1400 is 1071.4, rounded down.
    EXPECT_EQ(sky.stars.size(), 1071u);
    EXPECT_EQ(sky.extent, (Vec2{1500, 1000}));
    // A resize redraws stars and drifters only; the moon, the next streak's time and the clock
    // carry on.
    EXPECT_EQ(sky.moon_at, moon_at);
    EXPECT_EQ(sky.next_streak, next_streak);
    EXPECT_DOUBLE_EQ(sky.clock, 3 * frame_dt);
}

TEST(SkyModel, SixDriftersSpreadAcrossAndOrderedFarToNear) {
    Sky sky(4, sky_of(SceneId::drift));
    const float w = 1600, h = 900;
    sky.advance(0, w, h);
    ASSERT_EQ(sky.drifters.size(), 6u);
    ASSERT_EQ(sky.order.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        const Drifter& d = sky.drifters[i];
        // The slots are 2000 / 6 wide; the 1e-3 allows for float rounding at their ends.
        EXPECT_GE(d.x, (w + 400) * (float(i) + 0.1f) / 6 - 200 - 1e-3f);
        EXPECT_LT(d.x, (w + 400) * (float(i) + 0.9f) / 6 - 200 + 1e-3f);
        EXPECT_TRUE(d.near >= 0.45f && d.near <= 1);
        EXPECT_TRUE(d.y >= 0.15f * h && d.y <= 0.85f * h);
        // 7 * i mod 6 is just i, so drifter i gets look i or the one after it, and drifter 5 may
        // wrap round to look 0.
        EXPECT_TRUE(d.look == sky.looks[(7 * i) % 6] || d.look == sky.looks[(7 * i + 1) % 6]);
    }
    for (size_t k = 1; k < 6; ++k) {
        // The order list holds indices into drifters, sorted by rising nearness, so that nearer
        // bodies are drawn over farther ones.
        EXPECT_LE(sky.drifters[sky.order[k - 1]].near, sky.drifters[sky.order[k]].near);
    }
    Sky night(4, sky_of(SceneId::night));
    night.advance(0, w, h);
    EXPECT_TRUE(night.drifters.empty());
    EXPECT_TRUE(night.order.empty());
}

// --- motion ---------------------------------------------------------------------------------

TEST(SkyMotion, LongStepsAreCutToATenthOfASecond) {
    for (double dt : {2.0, 0.1, -1.0}) {
        Sky sky(5, plain_stars());
        sky.advance(0, 1400, 1000);
        const Star before = sky.stars[0];
        sky.advance(dt, 1400, 1000);
        // A step of 2 s counts as 0.1 s and a negative one as none, so the clock does not run
        // backwards.
        const double step = dt < 0 ? 0 : 0.1;
        EXPECT_EQ(sky.clock, step);
        // A new star lies left of the right edge and moves at most 8.8 * 0.1 = 0.88 points, so it
        // cannot wrap here and spoil the sum.
        EXPECT_FLOAT_EQ(sky.stars[0].pos.x, before.pos.x + before.speed * static_cast<float>(step));
    }
}

TEST(SkyMotion, StarsLeaveRightAndComeBackLeft) {
    struct Case {
        float x, after;
    };
    const float w = 1400;
    // A star wraps only once it is strictly more than 8 points past the edge, and then moves back
    // by w + 16: w + 8.5 becomes -7.5, w + 20 becomes 4, and w + 8 stays put.
    for (const Case c : {Case{w + 8.5f, -7.5f}, Case{w + 8, w + 8}, Case{w + 20, 4}}) {
        Sky sky(5, plain_stars());
        sky.advance(0, w, 1000);
        // With no speed of its own, any change in x comes from the wrap.
        sky.stars[0].speed = 0;
        sky.stars[0].pos.x = c.x;
        sky.advance(frame_dt, w, 1000);
        EXPECT_EQ(sky.stars[0].pos.x, c.after);
    }
}

TEST(SkyMotion, DriftersMoveWithTheirNearnessAndComeRoundAgain) {
    struct Case {
        float near, per_second;
    };
    // Speed is proportional to nearness: 0.45 * 26 / 3 = 3.9 points a second.
    for (const Case c : {Case{1, 26.0f / 3}, Case{0.45f, 3.9f}}) {
        Sky sky(5, sky_of(SceneId::drift));
        sky.speed = 1;
        sky.advance(0, 1600, 900);
        Drifter& d = sky.drifters[0];
        d.near = c.near;
        d.x = 0;
        // Ten short steps make up the second, since a single step of 1 s would be cut to 0.1.
        for (int i = 0; i < 10; ++i)
            sky.advance(0.1, 1600, 900);
        EXPECT_NEAR(d.x, c.per_second, 1e-4);
    }

    Sky sky(5, sky_of(SceneId::drift));
    sky.advance(0, 1600, 900);
    Drifter& d = sky.drifters[2];
    const Drifter before = d;
    // Just short of w + 220, so the next step carries it over the limit and it re-enters at -220.
    // The reference stays valid because the extent is unchanged and no new placement happens.
    d.x = 1600 + 219.9f;
    const uint64_t state = sky.rng.state;
    sky.advance(0.1, 1600, 900);
    EXPECT_EQ(d.x, -220);
    EXPECT_NE(d.y, before.y);
    EXPECT_NE(d.seed, before.seed);
    EXPECT_EQ(d.near, before.near);
    EXPECT_EQ(d.look, before.look);
    // Coming round takes two draws, the height first and then the seed; nearness and look are
    // kept, which leaves the far-to-near order intact.
    SplitMix64 r{state};
    EXPECT_EQ(d.y, static_cast<float>(900 * (0.15 + 0.7 * r.uniform())));
    EXPECT_EQ(d.seed, static_cast<float>(r.uniform()));
}

TEST(SkyMotion, ShootingStarsComeOneAtATimeEighteenToFortySecondsApart) {
    Sky sky(6, sky_of(SceneId::night));
    const double first = sky.next_streak;
    std::vector<double> starts;
    std::vector<int> flights;
    bool flying = false;
    for (int i = 0; i < 60 * 400; ++i) {
        sky.advance(frame_dt, 400, 300);
        // A streak is new if none was flying in the frame before or if its age is still 0.
        if (sky.streak && (!flying || sky.streak->age == 0)) {
            starts.push_back(sky.clock);
            flights.push_back(0);
        }
        flying = sky.streak.has_value();
        if (flying) {
            ++flights.back();
            EXPECT_GE(sky.next_streak, starts.back() + 18);
            EXPECT_LE(sky.next_streak, starts.back() + 40);
            const Vec2 dir = sky.streak->dir;
            EXPECT_NEAR(std::hypot(dir.x, dir.y), 1, 1e-6);
            // y grows downwards, so a positive component means the streak falls, at 0.25 to 0.5
            // radians below the horizontal.
            EXPECT_TRUE(dir.y >= std::sin(0.25f) - 1e-6f && dir.y <= std::sin(0.5f) + 1e-6f);
        }
    }
    // Even at the slowest, with the first at 14 s and gaps of 40 s, the tenth starts at about 374
    // s of the 400.
    ASSERT_GE(starts.size(), 10u);
    EXPECT_GE(starts[0], first);
    EXPECT_LT(starts[0], first + frame_dt);
    for (size_t k = 1; k < starts.size(); ++k) {
        EXPECT_GE(starts[k] - starts[k - 1], 18 - 1e-9);
        // A streak starts on the first frame at or after its due time, so a gap can be up to one
        // frame longer than the 40 s drawn.
        EXPECT_LE(starts[k] - starts[k - 1], 40 + frame_dt);
    }
    // The last flight is left out because the end of the run may cut it short.
    for (size_t k = 0; k + 1 < flights.size(); ++k)
        EXPECT_NEAR(flights[k], 144, 1);  // 2.4 s

    // A streak's five draws, in order: the next time, the side, the angle, then where it starts.
    Sky pinned(6, sky_of(SceneId::night));
    // Places the stars first, so that their draws are done before the generator is copied.
    pinned.advance(0, 400, 300);
    pinned.clock = pinned.next_streak;
    SplitMix64 r = pinned.rng;
    // A zero step is enough to launch the streak, because the clock already stands at the due
    // time.
    pinned.advance(0, 400, 300);
    ASSERT_TRUE(pinned.streak);
    double u[5];
    for (double& x : u)
        x = r.uniform();
    // The next time counts from the clock at launch, not from the end of the flight.
    EXPECT_EQ(pinned.next_streak, pinned.clock + 18 + 22 * u[0]);
    const float a = static_cast<float>(0.25 + 0.25 * u[2]);
    EXPECT_EQ(pinned.streak->dir, (Vec2{u[1] < 0.5 ? -std::cos(a) : std::cos(a), std::sin(a)}));
    EXPECT_EQ(pinned.streak->pos, (Vec2{static_cast<float>(400 * (0.2 + (0.8 - 0.2) * u[3])),
                                        static_cast<float>(300 * (0.05 + 0.3 * u[4]))}));

    Sky calm(6, sky_of(SceneId::moon));
    // 60 s is far beyond the 14 s by which a first streak would be due.
    for (int i = 0; i < 60 * 60; ++i) {
        calm.advance(frame_dt, 400, 300);
        ASSERT_FALSE(calm.streak.has_value());
    }
}

// --- drawing --------------------------------------------------------------------------------

TEST(SkyDrawing, LowLightSinksAndChangesThroughTheEvening) {
    struct Case {
        double t;
        float y, alpha;  // y as a share of h
    };
    // The light eases over 80 s and then holds. At 40 s it is halfway: y is 0.78 + 0.08 / 2 = 0.82
    // and the alpha factor is 1 - 0.65 / 2 = 0.675.
    const Case cases[] = {{0, 0.78f, 0.55f * 1.0f},
                          {40, 0.82f, 0.55f * (1 + (0.35f - 1) * 0.5f)},
                          {80, 0.86f, 0.55f * 0.35f},
                          {500, 0.86f, 0.55f * 0.35f}};
    for (const Case& c : cases) {
        Sky sky(9, sky_of(SceneId::dusk));
        sky.advance(0, 1600, 900);
        sky.clock = c.t;
        const auto list = sky.instances(2);
        ASSERT_EQ(list[0].kind.x, code(SpriteKind::LowLight));
        EXPECT_FLOAT_EQ(list[0].center.x, 800 * 2);
        EXPECT_NEAR(list[0].center.y, c.y * 900 * 2, 1e-3);
        EXPECT_FLOAT_EQ(list[0].half.x, 0.62f * 1600 * 2);
        EXPECT_FLOAT_EQ(list[0].half.y, 0.42f * 900 * 2);
        EXPECT_NEAR(list[0].color.w, c.alpha, 1e-6) << "t " << c.t;
        EXPECT_EQ(list[0].color.x, 0.95f);
    }
}

TEST(SkyDrawing, StarsComeOutThroughTheEveningSmallestLast) {
    Sky sky(10, plain_stars({0, 1}));
    sky.advance(0, 1400, 1000);
    // Copied after placement, so both skies hold the same stars and differ only in their fade.
    Sky full = sky;
    full.star_fade = {1, 1};
    struct Case {
        double t;
        float vis;  // eased evening progress at t
    };
    // Visibility eases as f * f * (3 - 2 * f) with f = t / 80. At 4.5 s that is about 0.0091 and
    // nothing is drawn yet; at 5 s it is 0.0112 and the stars appear.
    for (const Case c : {Case{0, 0}, Case{4.5, 0}, Case{5, 0.01123047f}, Case{40, 0.5f}, Case{90, 1}}) {
        sky.clock = full.clock = c.t;
        const auto stars = of_kind(sky.instances(1), SpriteKind::SoftLight);
        if (c.vis == 0) {
            EXPECT_TRUE(stars.empty()) << "t " << c.t;
            continue;
        }
        const auto bright = of_kind(full.instances(1), SpriteKind::SoftLight);
        ASSERT_EQ(stars.size(), sky.stars.size());
        for (size_t i = 0; i < stars.size(); ++i) {
            // The smallest stars get the visibility squared, so at 40 s they stand at a quarter
            // while the others are at half. Dividing out the fully faded-in sky removes the
            // twinkle from the comparison.
            const float share = sky.stars[i].size_class == 0 ? c.vis * c.vis : c.vis;
            ASSERT_NEAR(stars[i].color.w, bright[i].color.w * share, 1e-6) << "t " << c.t << " star " << i;
            ASSERT_EQ(stars[i].half.x, sky.stars[i].size);
        }
    }
}

TEST(SkyDrawing, StarsAndDriftersFollowTheClock) {
    const float w = 1500, h = 800, scale = 1.5f;
    Sky sky(16, sky_of(SceneId::drift));
    sky.advance(0, w, h);
    sky.star_fade = {0.3f, 0.9f};
    for (double t : {0.0, 17.25, 52.5, 3700.125}) {
        sky.clock = t;
        const float t32 = static_cast<float>(t);
        const float f = static_cast<float>(std::min(t / 80, 1.0));
        const float sm = f * f * (3 - 2 * f);
        const float vis = 0.3f + (0.9f - 0.3f) * sm;
        const auto list = sky.instances(scale);
        const auto stars = of_kind(list, SpriteKind::SoftLight);
        ASSERT_EQ(stars.size(), sky.stars.size());
        for (size_t i = 0; i < stars.size(); ++i) {
            const Star& s = sky.stars[i];
            // The twinkle swings between the star's depth and 1, with a full period of twice its
            // rate in seconds.
            const float tw =
                s.depth + (1 - s.depth) * (0.5f + 0.5f * std::cos(t32 / s.rate * 3.1415927f + s.twinkle_phase));
            float a = vis * s.brightness * tw;
            if (s.size_class == 0) a *= vis;
            ASSERT_EQ(stars[i].color, (Vec4{s.color.r, s.color.g, s.color.b, a})) << "t " << t << " star " << i;
            ASSERT_EQ(stars[i].center, (Vec2{s.pos.x * scale, s.pos.y * scale}));
            ASSERT_EQ(stars[i].half, (Vec2{s.size * scale, s.size * scale}));
        }
        const auto bodies = of_kind(list, SpriteKind::Body);
        size_t k = 0;
        for (size_t i : sky.order) {
            const Drifter& d = sky.drifters[i];
            // Drifters fade over 260 points from 200 points outside either edge; at x = -70 the
            // left factor is 130 / 260 = 0.5.
            const float fade =
                std::clamp((d.x + 200) / 260, 0.0f, 1.0f) * std::clamp((w + 200 - d.x) / 260, 0.0f, 1.0f);
            const float a = (0.35f + 0.6f * d.near) * fade;
            // Drifters this faint yield no sprite, so k counts the sprites apart from the
            // drifters.
            if (a <= 0.01f) continue;
            ASSERT_LT(k, bodies.size());
            const Instance& body = bodies[k++];
            const float D = (0.07f + 0.12f * d.near) * std::min(w, h);
            EXPECT_EQ(body.center, (Vec2{d.x * scale, (d.y + 10 * std::sin(0.21f * t32 + d.phase)) * scale}));
            EXPECT_EQ(body.half, (Vec2{D / 2 * scale, D / 2 * scale}));
            EXPECT_EQ(body.color, (Vec4{0.82f, 0.88f, 1, a}));
            // The last value is 2 over the diameter in pixels, or one pixel as a share of the
            // radius; the floor of 1 keeps the divisor from reaching zero.
            EXPECT_EQ(body.params, (Vec4{0, 0, 0, 2 / std::max(D * scale, 1.0f)}));
            // The time handed on wraps every hour, taken from the double clock: 3700.125 becomes
            // 100.125.
            EXPECT_EQ(body.kind, (Vec4{code(SpriteKind::Body), static_cast<float>(d.look), d.seed,
                                       static_cast<float>(std::fmod(t, 3600))}));
        }
        EXPECT_EQ(k, bodies.size());
        // Makes sure that the checks in the loop ran for at least one drifter.
        EXPECT_GT(k, 0u);
    }
}

TEST(SkyDrawing, StarsTwinkleDownToTheirDepth) {
    Sky sky(12, plain_stars());
    sky.advance(0, 700, 500);
    // The start values lie outside the possible alphas, so the first sample replaces both.
    std::vector<float> low(sky.stars.size(), 2), high(sky.stars.size(), 0);
    // Samples 30 s in steps of 0.05 s. The slowest star has a period of 9 s, so each one passes
    // its peak and its low several times.
    for (int i = 0; i < 600; ++i) {
        sky.clock = i * 0.05;
        const auto list = sky.instances(1);
        for (size_t k = 0; k < list.size(); ++k) {
            low[k] = std::min(low[k], list[k].color.w);
            high[k] = std::max(high[k], list[k].color.w);
        }
    }
    for (size_t k = 0; k < sky.stars.size(); ++k) {
        const Star& s = sky.stars[k];
        EXPECT_NEAR(high[k], s.brightness, 0.01f);
        EXPECT_NEAR(low[k], s.brightness * s.depth, 0.01f);
    }
}

TEST(SkyDrawing, ShootingStarFadesInAndOut) {
    Sky sky(13, sky_of(SceneId::night));
    sky.advance(0, 1600, 900);
    sky.streak = Streak{{400, 100}, {0.8f, 0.6f}, 0, 2.4f};
    struct Case {
        float age, alpha;
    };
    // The peak alpha is 0.8, reached after 0.4 s; at 2.0 s, with 0.4 s left to live, it is down to
    // half of that.
    for (const Case c : {Case{0, 0}, Case{0.2f, 0.4f}, Case{0.4f, 0.8f}, Case{1.2f, 0.8f}, Case{2.0f, 0.4f}}) {
        sky.streak->age = c.age;
        const auto lines = of_kind(sky.instances(2), SpriteKind::Hairline);
        ASSERT_EQ(lines.size(), 1u);
        const Instance& l = lines[0];
        EXPECT_NEAR(l.color.w, c.alpha, 1e-5) << "age " << c.age;
        // Head 260 points a second along its way, the tail 140 points behind, in pixels.
        const float head_x = (400 + 0.8f * 260 * c.age) * 2;
        // The line's ends are stored as offsets from the sprite's centre, z for the head and x for
        // the tail.
        EXPECT_NEAR(l.center.x + l.params.z, head_x, 1e-3);
        EXPECT_NEAR(l.center.x + l.params.x, head_x - 0.8f * 140 * 2, 1e-3);
        // The tail is 280 pixels long at scale 2, so half its height is 0.6 * 140; the rest is a
        // margin around the line.
        EXPECT_NEAR(l.half.y, 0.6f * 140 + 1.2f * 2 + 1.5f, 1e-3);
        EXPECT_EQ(l.kind, (Vec4{code(SpriteKind::Hairline), 2.4f, 1, 0}));
    }
    sky.advance(2.4 - 0.1, 1600, 900);  // cut to 0.1 s: not yet over
    EXPECT_TRUE(sky.streak.has_value());
    // The age stood at 2.1 s after the step above, so these 2.5 s take it past its end.
    for (int i = 0; i < 25; ++i)
        sky.advance(0.1, 1600, 900);
    EXPECT_FALSE(sky.streak.has_value());
    // The next streak is not due before 6 s, so the empty slot means the old one ended and no new
    // one has begun.
    EXPECT_LT(sky.clock, sky.next_streak);
}

TEST(SkyDrawing, MoonSizeFollowsTheShorterSide) {
    Sky sky(14, sky_of(SceneId::moon));
    sky.advance(0, 1600, 900);
    ASSERT_TRUE(sky.moon_center());
    EXPECT_EQ(*sky.moon_center(), (Vec2{sky.moon_at.x * 1600, sky.moon_at.y * 900}));
    const float scale = 2;
    for (double t : {0.0, 3.0, 7.0, 11.0}) {
        sky.clock = t;
        const auto list = sky.instances(scale);
        // The moon's glow is a soft light like the stars and comes after them, hence the last of
        // that kind.
        const auto glow = of_kind(list, SpriteKind::SoftLight).back();
        const auto disc = of_kind(list, SpriteKind::Moon);
        ASSERT_EQ(disc.size(), 1u);
        // The disc is 0.13 * 900 = 117 points across, giving a radius of 58.5; the sprite is one
        // pixel larger all round.
        EXPECT_FLOAT_EQ(disc[0].params.z, 58.5f * scale);
        EXPECT_FLOAT_EQ(disc[0].half.x, 58.5f * scale + 1);
        EXPECT_FLOAT_EQ(disc[0].params.x, 1.5f * 2 / (117 * scale));
        EXPECT_EQ(disc[0].center, (Vec2{sky.moon_at.x * 1600 * scale, sky.moon_at.y * 900 * scale}));
        EXPECT_EQ(glow.center, disc[0].center);
        // The glow's half size is twice the disc's width, 234 points, and may vary by 4 % over
        // time.
        EXPECT_GE(glow.half.x, 234 * 0.96f * scale);
        EXPECT_LE(glow.half.x, 234 * 1.04f * scale);
        EXPECT_EQ(glow.color.w, 0.3f);
        EXPECT_EQ(disc[0].color, (Vec4{0.97f, 0.96f, 0.93f, 0.95f}));
    }
    EXPECT_FALSE(Sky(14, sky_of(SceneId::night)).moon_center());
    EXPECT_EQ(Sky(14, sky_of(SceneId::moon, 2)).moon_tint, (Rgb{0.86f, 0.42f, 0.3f}));
}

TEST(SkyDrawing, DriftersFadeAtTheirEnds) {
    struct Case {
        float x;
        bool drawn;
    };
    const float w = 2000;
    // The fade is 0 at 200 points outside either edge and reaches 1 at 60 points inside, because
    // 60 + 200 = 260.
    for (const Case c : {Case{-200, false}, Case{w + 200, false}, Case{60, true}, Case{w - 60, true}}) {
        Sky sky(15, sky_of(SceneId::drift));
        sky.advance(0, w, 900);
        for (Drifter& d : sky.drifters)
            d.x = c.x;
        const auto bodies = of_kind(sky.instances(1), SpriteKind::Body);
        ASSERT_EQ(bodies.size(), c.drawn ? 6u : 0u) << "x " << c.x;
        for (size_t k = 0; k < bodies.size(); ++k) {
            const Drifter& d = sky.drifters[sky.order[k]];
            EXPECT_FLOAT_EQ(bodies[k].color.w, 0.35f + 0.6f * d.near);  // fully faded in
            const float D = (0.07f + 0.12f * d.near) * 900;
            EXPECT_FLOAT_EQ(bodies[k].half.x, D / 2);
            EXPECT_FLOAT_EQ(bodies[k].params.w, 2 / D);
            EXPECT_EQ(bodies[k].kind.y, d.look);
            EXPECT_EQ(bodies[k].kind.z, d.seed);
        }
    }
}

// --- determinism and properties over long runs ----------------------------------------------

TEST(SkyDeterminism, OneSeedAndOneRunGiveTheSameSprites) {
    Sky a(77, sky_of(SceneId::drift)), b(77, sky_of(SceneId::drift));
    // Uneven step lengths come from a generator of their own, so both skies get the same steps
    // without touching their own streams.
    SplitMix64 steps{3};
    for (int i = 0; i < 3000; ++i) {
        const double dt = steps.range(0, 0.1);
        // The change of width halfway forces a second placement, so its draws are compared too.
        const float w = i < 1500 ? 1200 : 900;
        a.advance(dt, w, 700);
        b.advance(dt, w, 700);
        if (i % 10 == 0) {
            ASSERT_TRUE(same_bytes(a.instances(2), b.instances(2))) << "frame " << i;
        }
    }
    // Equal states show that both took the same number of draws, including any in frames whose
    // sprites were not compared.
    EXPECT_EQ(a.rng.state, b.rng.state);
}

TEST(SkyProperty, EverySkyGivesDrawableSpritesOverMinutes) {
    for (uint8_t scene = 0; scene < SceneId::count; ++scene) {
        for (uint64_t visit : {0, 2}) {
            const Look look = Look::of(SceneId{scene}, Season::winter, visit);
            // Scenes without a sky have nothing to draw here.
            if (!look.sky) continue;
            Sky sky(scene * 31 + visit, *look.sky);
            SplitMix64 steps{scene};
            double shown = 0;
            for (int i = 0; shown < 240; ++i) {
                const double dt = steps.range(0, 0.1);
                shown += dt;
                // After 120 s the drawable turns from wide to tall, which forces a new placement
                // and makes the width the shorter side.
                const float w = shown < 120 ? 900 : 640, h = shown < 120 ? 560 : 1000;
                sky.advance(dt, w, h);
                expect_sane(sky.instances(i % 2 ? 1.0f : 2.0f), SceneId{scene}.name().data(), i);
                // A fatal failure in expect_sane ends only that helper, so the loop must stop
                // itself or it would report the same fault for every later frame.
                if (HasFatalFailure()) return;
            }
        }
    }
}

}  // namespace
