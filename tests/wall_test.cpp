/*
 * Feeds small hand-made boards to a Wall and checks two stages: update, which eases dots and lits
 * toward the board on the wall's own clock, and instances, which turns that state into an ordered
 * sprite list. The first update builds the dots, so a test that wants to see easing needs a second
 * one. Random motions and the glow's phases come from the wall's seed, so several tests replay the
 * stream or the formulas and compare exactly. Longer runs drive the wall with a randomly changing
 * board to check that equal seeds give equal sprites and that each list passes expect_sane.
 */
#include "wall.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "sprite_lists.h"

namespace {

constexpr Rgb teal{0.36f, 0.92f, 0.82f};
constexpr Rgb amber{0.98f, 0.68f, 0.22f};
constexpr double frame_dt = 1.0 / 60;

// Gives each cell the same level and colour and no motion, with no solids or frames, so a test
// states only what differs from a plain board.
Board board(size_t cols, size_t rows, float level = 0, Rgb color = teal) {
    Board b;
    b.cols = cols;
    b.rows = rows;
    b.cells.assign(cols * rows, Cell{Motion{}, level, color});
    return b;
}

// --- update ---------------------------------------------------------------------------------

TEST(WallUpdate, StepIsCutToATenthOfASecond) {
    // The step handed in, and the clock expected afterwards.
    struct Case {
        double dt, clock;
    };
    // A negative step counts as 0, a long one is cut to 0.1, and NaN ends up at 0.1 as well, so a
    // bad step cannot spread into the clock.
    for (const Case c : {Case{-1, 0}, Case{0, 0}, Case{0.05, 0.05}, Case{5, 0.1},
                         Case{std::numeric_limits<double>::quiet_NaN(), 0.1}}) {
        Board lit = board(4, 3, 0);
        Wall wall(7, 1);
        // This zero step only builds the dark grid. Without it the next update would meet a new
        // grid and show cell 5 at full level at once, whatever the step.
        wall.update(lit, 0);
        lit.cells[5].level = 1;
        wall.update(lit, c.dt);
        EXPECT_EQ(wall.clock, c.clock) << "dt " << c.dt;

        // The reference gets the step already cut. Equal levels show that the easing uses the cut
        // step too, and not just the clock.
        Wall reference(7, 1);
        reference.update(board(4, 3, 0), 0);
        reference.update(lit, c.clock);
        EXPECT_EQ(wall.dots[5].level, reference.dots[5].level) << "dt " << c.dt;
    }
}

// Each case starts from a new grid, which takes the from level as it is, and then eases for a
// single frame toward the to level.
TEST(WallUpdate, DotsLightQuicklyAndFadeSlowly) {
    struct Case {
        float from, to, after_one_frame;
    };
    // The part of the remaining distance covered in one frame. With 1/60 s and a time constant of
    // 0.035 s this is about 0.38; fading, at 0.16 s, covers about 0.10.
    const float up = static_cast<float>(1 - std::exp(-frame_dt / 0.035));
    const float down = static_cast<float>(1 - std::exp(-frame_dt / 0.16));
    // The last two cases straddle a dead band: a gap of 0.0009 leaves the dot at 0.5, while a gap
    // of 0.002 is eased, to about 0.50076. The tolerance of 1e-6 is fine enough to tell these
    // apart.
    for (const Case c : {Case{0, 1, up}, Case{1, 0, 1 - down}, Case{0.5f, 0.5009f, 0.5f},
                         Case{0.5f, 0.502f, 0.5f + (0.502f - 0.5f) * up}}) {
        Board b = board(1, 1, c.from);
        Wall wall(1, 1);
        wall.update(b, frame_dt);
        b.cells[0].level = c.to;
        wall.update(b, frame_dt);
        EXPECT_NEAR(wall.dots[0].level, c.after_one_frame, 1e-6) << c.from << " to " << c.to;
    }
}

TEST(WallUpdate, NewGridShowsItsCellsAtOnce) {
    Board b = board(3, 2, 0.5f);
    // The grid still says 3 x 2, so the wall must make six dots from four cells. Dots 4 and 5 get
    // level 0 and a near-black colour, while levels outside 0 to 1 are clamped.
    b.cells.resize(4);  // cells beyond the list stay dark
    b.cells[1].level = 1.7f;
    b.cells[2].level = -0.3f;
    b.cells[3].color = amber;
    // The values stand in the order cells, motion, id, shift, seed, size, level, colour, body.
    // Lits are looked up by the id, here 9.
    b.solids.push_back(Solid{{0}, {}, 9, {}, 0.5f, 1, 1, teal, 0});
    Wall wall(1, 1);
    wall.update(b, frame_dt);

    ASSERT_EQ(wall.dots.size(), 6u);
    EXPECT_EQ(wall.dots[0].level, 0.5f);
    EXPECT_EQ(wall.dots[1].level, 1.0f);
    EXPECT_EQ(wall.dots[2].level, 0.0f);
    EXPECT_EQ(wall.dots[3].color, amber);
    for (size_t i : {4u, 5u}) {
        EXPECT_EQ(wall.dots[i].level, 0.0f);
        EXPECT_EQ(wall.dots[i].color, (Rgb{0.02f, 0.02f, 0.027f}));
    }
    // After one frame the lit stands at about 0.036. Had the change of grid started it afresh, the
    // next frame would give the same value again and the last check would fail.
    const float lit_level = wall.lits.at(9).level;

    // Another grid: fresh dots at their cells' levels, while lits carry on.
    Board bigger = board(4, 2, 0.25f, amber);
    bigger.solids = b.solids;
    wall.update(bigger, frame_dt);
    ASSERT_EQ(wall.dots.size(), 8u);
    for (const Dot& d : wall.dots) {
        EXPECT_EQ(d.level, 0.25f);
        EXPECT_EQ(d.color, amber);
    }
    EXPECT_GT(wall.lits.at(9).level, lit_level);
}

// A dot that is both darkening and changing colour keeps the old colour while it is bright,
// holding the new one as pending, so the change happens where it shows least.
TEST(WallUpdate, DarkeningDotTakesItsNewColourOnlyOnceFaded) {
    Board b = board(1, 1, 1, teal);
    Wall wall(3, 1);
    wall.update(b, frame_dt);
    b.cells[0] = Cell{Motion{}, 0.2f, amber};

    float before = wall.dots[0].level;
    int frames = 0;
    // The level falls as 0.2 + 0.8 e^(-n / 9.6) after n frames. After 31 frames it is about 0.232
    // and after 32 about 0.229, so the colour is taken in the 33rd, the first frame that starts
    // below 0.23. The limit of 600 turns a colour that stays put into a failure instead of an
    // endless loop.
    while (wall.dots[0].color != amber) {
        ASSERT_LT(++frames, 600) << "the colour never changed";
        before = wall.dots[0].level;
        wall.update(b, frame_dt);
        if (wall.dots[0].color != amber) {
            EXPECT_EQ(wall.dots[0].color, teal);
            EXPECT_TRUE(wall.dots[0].pending.has_value());
            EXPECT_GE(before, 0.2299f);
        }
    }
    EXPECT_LT(before, 0.2301f);  // the level shown before the frame that took the colour
    EXPECT_FALSE(wall.dots[0].pending.has_value());
    EXPECT_GT(frames, 10);
}

// The counterpart of the darkening case: here the target is above the current level, so the colour
// changes in the very first frame and nothing is left pending.
TEST(WallUpdate, BrighteningDotTakesItsNewColourAtOnce) {
    Board b = board(1, 1, 0.2f, teal);
    Wall wall(3, 1);
    wall.update(b, frame_dt);
    b.cells[0] = Cell{Motion{}, 1, amber};
    wall.update(b, frame_dt);
    EXPECT_EQ(wall.dots[0].color, amber);
    EXPECT_FALSE(wall.dots[0].pending.has_value());
}

TEST(WallUpdate, PendingColourDroppedWhenTheOldOneIsAskedAgain) {
    Board b = board(1, 1, 1, teal);
    Wall wall(3, 1);
    wall.update(b, frame_dt);
    b.cells[0] = Cell{Motion{}, 0.2f, amber};
    // Three frames bring the level only to about 0.79, far above the 0.23 at which amber would be
    // taken, so it must still be waiting.
    for (int i = 0; i < 3; ++i)
        wall.update(b, frame_dt);
    ASSERT_EQ(wall.dots[0].pending, amber);

    b.cells[0].color = teal;
    // 300 frames let the level settle near 0.2, well past the point where a pending colour would
    // be taken. Teal throughout shows that amber was dropped, not just delayed.
    for (int i = 0; i < 300; ++i) {
        wall.update(b, frame_dt);
        EXPECT_EQ(wall.dots[0].color, teal);
        EXPECT_FALSE(wall.dots[0].pending.has_value());
    }
}

TEST(WallUpdate, SeedGivesTheStreamGlowPhasesAndShade) {
    // The third seed equals the constant it is mixed with, so the stream starts from state 0 and
    // both phases are 0. That corner has to work like the others.
    for (uint64_t seed : {0ull, 1ull, 0x5DEECE66D1CE4E5Bull, 0xDEADBEEFCAFEull}) {
        const Wall wall(seed, 0.35f);
        const uint64_t s = seed ^ 0x5DEECE66D1CE4E5Bull;
        EXPECT_EQ(wall.rng.state, s);
        // The lowest 12 bits of the mixed seed, as a fraction of a full turn, and below it the
        // next 12. Seed 0 leaves 0xE5B, which is 3675, giving 3675 / 4096 of a turn or about 5.64.
        // Reading the phases draws nothing, so the stream still stands at its start.
        EXPECT_EQ(wall.glow_phase[0], 6.283185307179586 * static_cast<double>(s & 0xFFF) / 4096);
        EXPECT_EQ(wall.glow_phase[1], 6.283185307179586 * static_cast<double>((s >> 12) & 0xFFF) / 4096);
        EXPECT_EQ(wall.unlit_alpha, 0.35f * 0.08f);
        // With no columns and no dots, the first update of any non-empty board finds a different
        // grid and builds it.
        EXPECT_TRUE(wall.dots.empty() && wall.lits.empty() && !wall.moon);
        EXPECT_EQ(wall.cols, 0u);
    }
}

// --- motion ---------------------------------------------------------------------------------

TEST(WallMotion, PlacedDotIsDrawnAtLeastAt002AndReleasedWithoutFade) {
    struct Case {
        float asked, shown;
    };
    // Zero and NaN are both raised to 0.02, so a placed dot keeps a usable size; 1.5 passes
    // through unchanged.
    for (const Case c : {Case{0, 0.02f}, Case{std::numeric_limits<float>::quiet_NaN(), 0.02f}, Case{1.5f, 1.5f}}) {
        Board b = board(10, 10, 0.1f);
        Wall wall(5, 1);
        wall.update(b, frame_dt);
        // Cell 11 of a board 10 wide is column 1, row 1. Its level jumps from 0.1 to 0.8, which
        // shows that placing skips the easing that a plain cell would get.
        b.cells[11] = Cell{Motion::placed(c.asked, {0.25f, -0.5f}), 0.8f, teal};
        wall.update(b, frame_dt);
        const Dot& d = wall.dots[11];
        EXPECT_EQ(d.scale, c.shown);
        EXPECT_EQ(d.level, 0.8f);  // at once, no smoothing
        EXPECT_EQ(d.offset, (Vec2{0.25f, -0.5f}));

        const auto bodies = of_kind(wall.instances(b, teal, {}, true, 800, 600, 2), SpriteKind::DotBody);
        // Bodies up to scale 1.05 are drawn in index order, so dot 11 is the twelfth. A larger one
        // is drawn after all the others, and here it is the only one.
        const Instance& body = c.shown <= 1.05f ? bodies[11] : bodies.back();
        // The pitch is 60 points and cell 11 is centred on (190, 90). Offsets count in pitches:
        // 0.25 adds 15 points, so x is 205 points or 410 pixels. At scale 1.5 the half size is 24
        // x 1.5 x 2 + 1 = 73 pixels.
        EXPECT_FLOAT_EQ(body.half.x, 0.4f * 60 * c.shown * 2 + 1);
        EXPECT_FLOAT_EQ(body.center.x, (190 + 0.25f * 60) * 2);
        EXPECT_FLOAT_EQ(body.center.y, (90 - 0.5f * 60) * 2);

        // Letting go of a placed dot is as sudden as placing it: level, scale and offset all
        // return in this one update.
        b.cells[11] = Cell{Motion{}, 0.3f, teal};
        wall.update(b, frame_dt);
        EXPECT_EQ(d.level, 0.3f);
        EXPECT_EQ(d.scale, 1.0f);
        EXPECT_EQ(d.offset, (Vec2{}));
    }
}

// A shifted dot that loses its motion while going dark stays displaced until it is nearly
// invisible, so no jump is seen. From level 1 it passes 0.02 in the 38th frame, well within the
// 120 run here.
TEST(WallMotion, ShiftedDotFadesWhereItWasThenSnapsBack) {
    Board b = board(2, 1, 0);
    b.cells[0] = Cell{Motion::shifted({0.3f, 0}), 1, teal};
    Wall wall(5, 1);
    wall.update(b, frame_dt);
    b.cells[0] = Cell{Motion{}, 0, teal};
    bool snapped = false;
    for (int i = 0; i < 120; ++i) {
        wall.update(b, frame_dt);
        const Dot& d = wall.dots[0];
        if (d.level > 0.02f) {
            ASSERT_FALSE(snapped);
            EXPECT_EQ(d.offset, (Vec2{0.3f, 0}));
        } else {
            snapped = true;
            EXPECT_EQ(d.offset, (Vec2{}));
            EXPECT_EQ(d.held_offset, (Vec2{}));
        }
    }
    EXPECT_TRUE(snapped);
}

// The periodic and random motions keep to their reach, for dots and for the bodies of solids.
TEST(WallMotion, MotionsKeepToTheirReach) {
    Board b = board(5, 1, 0.6f);
    // Cell code - 1 and the solid with id code get the same motion at full amount, so d[0] and
    // l.at(1) below breathe, d[1] and l.at(2) shiver, and so on through flicker, throb and circle.
    for (int32_t code = 1; code <= 5; ++code)
        b.cells[code - 1].motion = Motion::with_amount(code, 1);
    for (int32_t code = 1; code <= 5; ++code) {
        b.solids.push_back(Solid{
            {uint32_t(code - 1)}, Motion::with_amount(code, 1), uint64_t(code), {}, 0.1f * float(code), 1, 1, teal, 0});
    }
    Wall wall(11, 1);
    // Below any real flicker time, so the first draw is counted too.
    double last_flicker = -1;
    int flicker_draws = 0, dips = 0;
    for (int i = 0; i < 3000; ++i) {
        wall.update(b, frame_dt);
        const auto& d = wall.dots;
        // Breathing only shrinks: 1 - 0.07 (sin + 1) runs from 0.86 to 1. Throbbing swings both
        // ways about 1. The lits have smaller reaches for both.
        EXPECT_TRUE(d[0].scale >= 0.86f - 1e-6f && d[0].scale <= 1.0f) << d[0].scale;
        EXPECT_LE(std::abs(d[1].offset.x), 0.06f);
        EXPECT_LE(std::abs(d[1].offset.y), 0.06f);
        EXPECT_TRUE(d[2].gain == 1 || (d[2].gain >= 0.2f - 1e-6f && d[2].gain <= 0.65f + 1e-6f)) << d[2].gain;
        EXPECT_TRUE(d[3].scale >= 0.87f - 1e-6f && d[3].scale <= 1.13f + 1e-6f) << d[3].scale;
        EXPECT_NEAR(std::hypot(d[4].offset.x, d[4].offset.y), 0.11f, 1e-5f);
        // A new next_flicker marks a fresh draw. The wait is measured in the same frame, while the
        // clock is still the one it was drawn at.
        if (d[2].next_flicker != last_flicker) {
            const double wait = d[2].next_flicker - wall.clock;
            EXPECT_TRUE(wait >= 0.06 && wait < 0.3) << wait;
            last_flicker = d[2].next_flicker;
            ++flicker_draws;
            dips += d[2].gain < 1;
        }
        const auto& l = wall.lits;
        EXPECT_TRUE(l.at(1).scale >= 0.93f - 1e-6f && l.at(1).scale <= 1.0f) << l.at(1).scale;
        EXPECT_LE(std::abs(l.at(2).drift.x), 0.06f);
        EXPECT_TRUE(l.at(3).gain == 1 || (l.at(3).gain >= 0.2f - 1e-6f && l.at(3).gain <= 0.65f + 1e-6f));
        EXPECT_TRUE(l.at(4).scale >= 0.9f - 1e-6f && l.at(4).scale <= 1.1f + 1e-6f) << l.at(4).scale;
        EXPECT_NEAR(std::hypot(l.at(5).drift.x, l.at(5).drift.y), 0.11f, 1e-5f);
    }
    // 50 s of flicker at 0.06 to 0.30 s a draw, dipping 45 % of the time.
    EXPECT_GT(flicker_draws, 160);
    EXPECT_LT(flicker_draws, 840);
    EXPECT_NEAR(double(dips) / flicker_draws, 0.45, 0.1);
}

// Phases: a dot's from its index, a lit's from its solid's seed.
float dot_phase(size_t i) { return static_cast<float>((i * uint64_t{7919}) % 997) / 997.0f * 6.2831855f; }
// A seed of 0.13 gives 129.61, which is 20 full turns and a phase of about 3.95. The dots' rule
// takes its remainder on whole numbers instead: index 1 gives 7919 % 997 = 940, so neighbours lie
// 57/997 of a turn apart, about 0.36.
float lit_phase(float seed) { return std::fmod(seed * 997.0f, 6.2831855f); }

// These checks compare floats exactly, so the formulas below must round as the wall does.
// Regrouping a product or changing the precision of a term can alter the last bit and fail the
// test.
TEST(WallMotion, PeriodicMotionsFollowTheClockAndEachPhase) {
    const float amount = 0.7f;
    Board b = board(7, 2, 0.6f);
    const size_t breathe = 3, throb = 9, circle = 12;
    b.cells[breathe].motion = Motion::with_amount(Motion::breathe, amount);
    b.cells[throb].motion = Motion::with_amount(Motion::throb, amount);
    b.cells[circle].motion = Motion::with_amount(Motion::circle, amount);
    const float seeds[3] = {0.13f, 0.58f, 0.91f};
    const int32_t codes[3] = {Motion::breathe, Motion::throb, Motion::circle};
    for (uint64_t id = 0; id < 3; ++id)
        b.solids.push_back(
            Solid{{uint32_t(id)}, Motion::with_amount(codes[id], amount), id + 1, {}, seeds[id], 1, 1, teal, 0});
    Wall wall(8, 1);
    // Steps of 0.03 s stay under the 0.1 s cut, so the clock reaches about 4.11 s and the phases
    // are well into their cycles.
    for (int i = 0; i < 137; ++i)
        wall.update(b, 0.03);
    const float t = static_cast<float>(wall.clock);

    const auto breath = [&](float reach, float phase) {
        return 1.0f + (reach * amount) * (std::sin(t * 1.5f + phase) + 1.0f);
    };
    const auto beat = [&](float reach, float phase) {
        return 1.0f + reach * amount * std::sin(t * 6.2831855f * 1.85f + phase);
    };
    // The sine is negated because y grows downward on the screen, so the dot circles
    // counterclockwise.
    const auto round = [&](float phase) {
        return Vec2{0.11f * amount * std::cos(t * 2.2f + phase), -0.11f * amount * std::sin(t * 2.2f + phase)};
    };
    EXPECT_EQ(wall.dots[breathe].scale, breath(-0.07f, dot_phase(breathe)));
    EXPECT_EQ(wall.dots[throb].scale, beat(0.13f, dot_phase(throb)));
    EXPECT_EQ(wall.dots[circle].offset, round(dot_phase(circle)));
    EXPECT_EQ(wall.dots[circle].scale, 1.0f);
    EXPECT_EQ(wall.lits.at(1).scale, breath(-0.035f, lit_phase(seeds[0])));
    EXPECT_EQ(wall.lits.at(2).scale, beat(0.1f, lit_phase(seeds[1])));
    EXPECT_EQ(wall.lits.at(3).drift, round(lit_phase(seeds[2])));
    // Every dot has its phase, including those that stand still.
    for (size_t i = 0; i < wall.dots.size(); ++i)
        EXPECT_EQ(wall.dots[i].phase, dot_phase(i)) << i;
}

// Shivering and flickering draw from the wall's one stream: dots in index order, then lits, two
// numbers per shiver, and for a flicker only the draws it reaches.
TEST(WallMotion, RandomMotionsDrawInTheirOrder) {
    Board b = board(4, 1, 0.5f);
    b.cells[0].motion = Motion::with_amount(Motion::shiver, 0.8f);
    b.cells[1].motion = Motion::with_amount(Motion::flicker, 0.9f);
    b.cells[3].motion = Motion::with_amount(Motion::shiver, 0.5f);
    b.solids.push_back(Solid{{2}, Motion::with_amount(Motion::flicker, 0.6f), 5, {}, 0.2f, 1, 1, teal, 0});
    b.solids.push_back(Solid{{0}, Motion::with_amount(Motion::shiver, 1.0f), 9, {}, 0.4f, 1, 1, teal, 0});
    Wall wall(21, 1);
    // Even a step of 0 runs the motions, so this update already draws. That is why the loop below
    // skips its own update in frame 0 and only replays the draws.
    wall.update(b, 0);

    struct Flicker {
        double next = 0;
        float gain = 1;
    } dot_flicker, lit_flicker;
    SplitMix64 r{(21 ^ 0x5DEECE66D1CE4E5Bull)};
    // The first update ran at clock 0; replay it and the frames after it from the flicker rules.
    const auto flicker = [&](Flicker& f, double clock, float amount) {
        // Before its time is up a flicker draws nothing and keeps its gain. The time starts at 0,
        // so the first update draws at clock 0.
        if (clock < f.next) return;
        f.next = clock + (r.uniform() * 0.24 + 0.06);
        // A redraw takes two numbers when the gain returns to full and a third only for the depth
        // of a dip. Drawing the third one anyway would shift everything that comes later in the
        // stream.
        if (r.uniform() >= 0.45) {
            f.gain = 1;
            return;
        }
        f.gain = 1 - amount * static_cast<float>(0.35 + (0.8 - 0.35) * r.uniform());
    };
    const auto shiver = [&](float amount) {
        // The number for x is drawn before the one for y; swapping them would swap the two
        // offsets. Each is stretched from 0..1 to -1..1 and then to the reach of 0.06.
        const double ux = r.uniform(), uy = r.uniform();
        return Vec2{static_cast<float>((2 * ux - 1) * 0.06 * amount), static_cast<float>((2 * uy - 1) * 0.06 * amount)};
    };
    for (int frame = 0; frame < 90; ++frame) {
        if (frame > 0) wall.update(b, 0.025);
        // Dot 2 has no motion and so takes no numbers. The lits follow in the order 5, 9.
        const Vec2 dot0 = shiver(0.8f);
        flicker(dot_flicker, wall.clock, 0.9f);
        const Vec2 dot3 = shiver(0.5f);
        flicker(lit_flicker, wall.clock, 0.6f);
        const Vec2 lit9 = shiver(1.0f);
        ASSERT_EQ(wall.dots[0].offset, dot0) << "frame " << frame;
        ASSERT_EQ(wall.dots[1].gain, dot_flicker.gain) << "frame " << frame;
        ASSERT_EQ(wall.dots[1].next_flicker, dot_flicker.next) << "frame " << frame;
        ASSERT_EQ(wall.dots[3].offset, dot3) << "frame " << frame;
        ASSERT_EQ(wall.lits.at(5).gain, lit_flicker.gain) << "frame " << frame;
        ASSERT_EQ(wall.lits.at(5).next_flicker, lit_flicker.next) << "frame " << frame;
        ASSERT_EQ(wall.lits.at(9).drift, lit9) << "frame " << frame;
        // Equal states catch a number too many or too few in the very frame where it was drawn,
        // even if no visible value has changed yet.
        ASSERT_EQ(wall.rng.state, r.state) << "frame " << frame;
    }
}

// --- lits -----------------------------------------------------------------------------------

TEST(WallLits, FadeInWithTheSolidAndOutAfterIt) {
    Board b = board(4, 4, 0);
    b.solids.push_back(Solid{{5, 6}, {}, 42, {}, 0.3f, 1, 1, amber, 2});
    Wall wall(2, 1);
    wall.update(b, frame_dt);
    ASSERT_EQ(wall.lits.count(42), 1u);
    // One frame covers 1 - e^(-0.037), about 0.036 of the way. The time constant of 0.45 s makes
    // lits far slower than dots.
    EXPECT_NEAR(wall.lits.at(42).level, 1 - std::exp(-frame_dt / 0.45), 1e-6);

    for (int i = 0; i < 600; ++i)
        wall.update(b, frame_dt);
    EXPECT_NEAR(wall.lits.at(42).level, 1, 1e-4);

    // The lit outlives its solid: it fades from its own state and leaves the map only when its
    // level has sunk to about 0.01.
    b.solids.clear();
    int frames = 0;
    while (wall.lits.count(42)) {
        ASSERT_LT(++frames, 600);
        wall.update(b, frame_dt);
    }
    // ln(100) x 0.45 s, about 2.07 s.
    EXPECT_NEAR(frames * frame_dt, 2.07, 0.05);
}

// --- determinism ----------------------------------------------------------------------------

// A board that keeps changing in every way the wall cares about, from its own stream.
struct Lively {
    SplitMix64 rng;
    Board b;
    // Ids are not reused, so a lit that is still fading out is not taken over by a new solid.
    uint64_t next_id = 1;

    explicit Lively(uint64_t seed, size_t cols, size_t rows) : rng{seed}, b(board(cols, rows, 0.1f)) {}

    float in(double lo, double hi) { return static_cast<float>(rng.range(lo, hi)); }

    // Frames are dropped, but solids stay and may name cells beyond a smaller grid, so the wall
    // also has to cope with those.
    void resize(size_t cols, size_t rows) {
        b.cols = cols;
        b.rows = rows;
        b.cells.assign(cols * rows, Cell{Motion{}, 0.1f, teal});
        if (rng.uniform() < 0.2 && !b.cells.empty()) b.cells.pop_back();  // a short list
        b.frames.clear();
    }

    void step() {
        static constexpr Rgb palette[] = {teal, amber, {0.84f, 0.9f, 1}, {1, 1, 1}};
        // An empty list ends the loop before below(0) could be asked for; the 0 x 0 grid gets
        // here. Eight picks a step may hit the same cell twice, and then the later one wins.
        for (int k = 0; k < 8 && !b.cells.empty(); ++k) {
            Cell& c = b.cells[rng.below(b.cells.size())];
            // Reaches past both ends of 0 to 1, so the wall's clamping is used as well.
            c.level = in(-0.2, 1.3);
            c.color = palette[rng.below(4)];
            const int32_t code = static_cast<int32_t>(rng.below(8));
            // These two motions carry an offset instead of an amount, so they need their own
            // constructors. The braces draw the numbers for x and y from left to right.
            if (code == Motion::shift) {
                c.motion = Motion::shifted({in(-1, 1), in(-1, 1)});
            } else if (code == Motion::place) {
                c.motion = Motion::placed(in(0, 2), {in(-1, 1), in(-1, 1)});
            } else {
                c.motion = Motion::with_amount(code, in(0, 1));
            }
        }
        const size_t n = b.cols * b.rows;
        // The random number is drawn before the grid is looked at, so the stream moves on by this
        // draw even when there is no cell to give a solid.
        if (rng.uniform() < 0.02 && n > 0) {
            Solid s;
            for (uint64_t k = 0, count = 1 + rng.below(6); k < count; ++k)
                s.cells.push_back(uint32_t(rng.below(n)));
            s.motion = Motion::with_amount(static_cast<int32_t>(rng.below(6)), in(0, 1));
            s.id = next_id++;
            s.shift = {in(-2, 2), in(-2, 2)};
            s.seed = in(0, 1);
            s.size = in(0.5, 1.5);
            s.level = in(0, 1);
            s.color = palette[rng.below(4)];
            // Goes up to 11, past the last look of 8, to include bodies that the wall must cap.
            s.body = static_cast<uint8_t>(rng.below(12));
            b.solids.push_back(s);
        }
        if (rng.uniform() < 0.01 && !b.solids.empty()) b.solids.erase(b.solids.begin() + rng.below(b.solids.size()));
        for (Solid& s : b.solids) {
            if (rng.uniform() < 0.05) s.level = in(0, 1);
            if (rng.uniform() < 0.05) s.shift.y += 0.1f;
        }
        if (rng.uniform() < 0.02) {
            Frame f;
            // Some cells may lie beyond the grid; those are left out.
            for (uint64_t k = 0, count = 1 + rng.below(7); k < count; ++k)
                f.cells.push_back(uint32_t(rng.below(n + 3)));
            f.color = palette[rng.below(4)];
            f.linked = rng.bit();
            b.frames.push_back(f);
        }
        if (rng.uniform() < 0.02 && !b.frames.empty()) b.frames.erase(b.frames.begin());
    }
};

TEST(WallDeterminism, OneSeedAndOneRunGiveTheSameSprites) {
    Lively board_a(77, 16, 9), board_b(77, 16, 9);
    // The third wall is given the first one's board, so only its seed can make its sprites differ.
    Wall a(1234, 0.6f), b(1234, 0.6f), other(1235, 0.6f);
    bool differs = false;
    for (int i = 0; i < 600; ++i) {
        board_a.step();
        board_b.step();
        a.update(board_a.b, frame_dt);
        b.update(board_b.b, frame_dt);
        other.update(board_a.b, frame_dt);
        const auto sa = a.instances(board_a.b, teal, {}, true, 640, 360, 2);
        // Bytes are compared instead of values, so a difference in any field or in the order of
        // the sprites stops the run at the frame where it begins.
        ASSERT_TRUE(same_bytes(sa, b.instances(board_b.b, teal, {}, true, 640, 360, 2))) << "frame " << i;
        differs = differs || !same_bytes(sa, other.instances(board_a.b, teal, {}, true, 640, 360, 2));
    }
    EXPECT_EQ(a.rng.state, b.rng.state);
    EXPECT_TRUE(differs) << "another seed should shiver and flicker otherwise";
}

// --- drawing --------------------------------------------------------------------------------

TEST(WallDrawing, DotsSitOnTheBoardGeometry) {
    const Board b = board(10, 10, 0);
    Wall wall(1, 1);
    wall.update(b, frame_dt);
    const auto list = wall.instances(b, teal, {}, true, 800, 600, 2);
    const auto bodies = of_kind(list, SpriteKind::DotBody);
    ASSERT_EQ(bodies.size(), 100u);
    // The pitch is the smaller of 800 / 10 and 600 / 10, so 60, and the spare 200 points of width
    // are split evenly. Cell 0 is centred on (100 + 30, 30) points, doubled here into pixels.
    EXPECT_EQ(bodies[0].center, (Vec2{130 * 2, 30 * 2}));
    EXPECT_EQ(bodies[11].center, (Vec2{190 * 2, 90 * 2}));
    // The quad reaches one pixel past the body, whose own half size of 48 pixels is in params.x.
    EXPECT_FLOAT_EQ(bodies[0].half.x, 0.4f * 60 * 2 + 1);
    EXPECT_FLOAT_EQ(bodies[0].params.x, 0.4f * 60 * 2);
    EXPECT_FLOAT_EQ(bodies[0].params.y, 0.2f * 60 * 2);
}

TEST(WallDrawing, WithoutDotsOnlyGlowAndSky) {
    Board b = board(10, 10, 1);
    b.solids.push_back(Solid{{3}, {}, 1, {}, 0, 1, 1, teal, 0});
    b.frames.push_back(Frame{{3, 4}, teal, true});
    std::vector<Instance> sky(3);
    for (size_t i = 0; i < sky.size(); ++i) {
        sky[i].center = {float(i), 1};
        sky[i].half = {2, 2};
        sky[i].kind.x = code(SpriteKind::SoftLight);
    }
    Wall wall(1, 1);
    // Drawn before the first update, when the board has a grid but the wall does not. It must give
    // the same list as switching the dots off: the glow, then the three sky sprites unchanged.
    const auto empty = wall.instances(b, teal, sky, true, 800, 600, 1);  // no grid yet
    wall.update(b, frame_dt);
    const auto off = wall.instances(b, teal, sky, false, 800, 600, 1);
    for (const auto& list : {empty, off}) {
        ASSERT_EQ(list.size(), 4u);
        EXPECT_EQ(list[0].kind.x, code(SpriteKind::Backdrop));
        EXPECT_EQ(list[0].half, (Vec2{460, 460}));
        EXPECT_EQ(list[0].color, (Vec4{teal.r, teal.g, teal.b, 0.14f}));
        EXPECT_TRUE(same_bytes(std::vector<Instance>(list.begin() + 1, list.end()), sky));
    }
}

TEST(WallDrawing, BackdropGlowWandersOverTheMiddle) {
    const Board b = board(3, 3, 0);
    for (double t : {0.0, 41.3, 150.0, 1000.5}) {
        Wall wall(77, 1);
        wall.update(b, 0);
        // Setting the clock directly reaches late times without thousands of steps, since an
        // update adds at most 0.1 s.
        wall.clock = t;
        const float w = 900, h = 500, scale = 1.5f;
        const Instance glow = wall.instances(b, amber, {}, true, w, h, scale)[0];
        const auto sx = static_cast<float>(std::sin(6.283185307179586 * t / 173 + wall.glow_phase[0]));
        const auto sy = static_cast<float>(std::sin(6.283185307179586 * t / 127 + wall.glow_phase[1]));
        // The centre swings by 72 % of the half width and 60 % of the half height. On 900 x 500
        // points, x stays within 126 to 774 and y within 100 to 400. The periods of 173 s and 127
        // s differ, so the path is slow to repeat.
        EXPECT_EQ(glow.center, (Vec2{(w / 2) * (1 + 0.72f * sx) * scale, (h / 2) * (1 + 0.6f * sy) * scale})) << t;
        EXPECT_EQ(glow.half, (Vec2{460 * scale, 460 * scale}));
        EXPECT_EQ(glow.params, (Vec4{460 * scale, 0, 0, 0}));
        EXPECT_EQ(glow.color, (Vec4{amber.r, amber.g, amber.b, 0.14f}));
        EXPECT_EQ(glow.kind, (Vec4{code(SpriteKind::Backdrop), 0, 0, 0}));
    }
}

TEST(WallDrawing, DarkDotsGetABodyOnlyAndLitDotsAHaloAndHighlight) {
    Board b = board(3, 1, 0);
    // Only the middle dot is lit. The outer two are drawn at the unlit opacity, 0.35 x 0.08 =
    // 0.028, with neither halo nor highlight.
    b.cells[1].level = 1;
    Wall wall(1, 0.35f);
    wall.update(b, frame_dt);
    const auto list = wall.instances(b, teal, {}, true, 300, 100, 1);
    // glow, halo of 1, bodies of 0 1 2, highlight of 1
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[1].kind.x, code(SpriteKind::Halo));
    EXPECT_EQ(list[1].center, list[3].center);
    EXPECT_FLOAT_EQ(list[1].color.w, 0.85f);
    EXPECT_FLOAT_EQ(list[1].half.x, 1.54f * 100);
    for (int i : {2, 3, 4})
        EXPECT_EQ(list[i].kind.x, code(SpriteKind::DotBody));
    EXPECT_FLOAT_EQ(list[2].color.w, 0.35f * 0.08f);
    EXPECT_FLOAT_EQ(list[4].color.w, 0.35f * 0.08f);
    EXPECT_FLOAT_EQ(list[3].color.w, 1);
    EXPECT_EQ(list[5].kind.x, code(SpriteKind::Highlight));
    EXPECT_EQ(list[5].center, list[3].center);
    EXPECT_EQ(list[5].color, (Vec4{1, 1, 1, 1}));
}

TEST(WallDrawing, EnlargedDotsGoOnTopSmallestFirstInIndexOrderOnTies) {
    const Board b = board(10, 1, 1);
    Wall wall(1, 1);
    wall.update(b, frame_dt);
    // 1.05 is still drawn in the plain index run and 1.06 is already on top. Dots 2 and 5 tie at
    // 1.2, so their order has to come from the index.
    const float scales[10] = {1, 1.05f, 1.2f, 1, 1.06f, 1.2f, 1, 1.1f, 1, 1};
    for (size_t i = 0; i < 10; ++i)
        wall.dots[i].scale = scales[i];
    const auto list = wall.instances(b, teal, {}, true, 1000, 100, 1);
    // Turns a centre back into its column: the pitch is 100 and centres lie at 50, 150 and so on.
    const auto x_of = [&](Vec2 c) { return int(std::lround((c.x - 50) / 100)); };

    std::vector<int> order;
    for (const Instance& s : list) {
        if (s.kind.x == code(SpriteKind::DotBody)) order.push_back(x_of(s.center));
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 6, 8, 9, 4, 7, 2, 5}));
    // Each enlarged dot's highlight follows its own body.
    const size_t first = list.size() - 8;
    // The last eight sprites are the four enlarged dots, a body and a highlight each. Keeping them
    // in pairs lets a larger dot cover the highlight of a smaller one below it.
    for (size_t k = 0; k < 8; k += 2) {
        EXPECT_EQ(list[first + k].kind.x, code(SpriteKind::DotBody));
        EXPECT_EQ(list[first + k + 1].kind.x, code(SpriteKind::Highlight));
        EXPECT_EQ(list[first + k + 1].center, list[first + k].center);
    }
    EXPECT_EQ(of_kind(list, SpriteKind::Halo).size(), 10u);
}

TEST(WallDrawing, SolidBodiesSpanTheirCells) {
    struct Case {
        std::vector<uint32_t> cells;
        float size;  // in cells, before the body's own factor
        Vec2 center;
    };
    // 10 x 10 on 800 x 600: pitch 60, origin (100, 0).
    const Case cases[] = {
        {{11}, 1, {190, 90}},
        {{0, 1, 2, 10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42}, 3.8f, {190, 150}},  // 3 x 5
        {{5, 16}, 2, {460, 60}},
    };
    for (const Case& c : cases) {
        Board b = board(10, 10, 0);
        b.solids.push_back(Solid{c.cells, {}, 3, {0.5f, 0}, 0.25f, 1.2f, 1, amber, 12});
        Wall wall(1, 1);
        wall.update(b, 100);  // cut to 0.1 s: level 1 - e^(-0.1 / 0.45)
        const auto bodies = of_kind(wall.instances(b, teal, {}, true, 800, 600, 2), SpriteKind::Body);
        ASSERT_EQ(bodies.size(), 1u);
        const Instance& s = bodies[0];
        // For the single cell this is 1 x 1.35 x 1.2 x 60 = 97.2 points across. The shift of 0.5
        // moves the centre by half a pitch, the 30 points added below.
        const float D = c.size * 1.35f * 1.2f * 60;
        EXPECT_FLOAT_EQ(s.half.x, D / 2 * 2);
        EXPECT_EQ(s.half.x, s.half.y);
        EXPECT_FLOAT_EQ(s.center.x, (c.center.x + 30) * 2);
        EXPECT_FLOAT_EQ(s.center.y, c.center.y * 2);
        EXPECT_FLOAT_EQ(s.params.w, 2 / (D * 2));
        EXPECT_EQ(s.kind.y, 9);  // looks past 8 draw as the last one
        EXPECT_EQ(s.kind.z, 0.25f);
        const float level = wall.lits.at(3).level;
        // The level counts twice, so a body comes up gently: after 0.1 s it is about 0.2 and the
        // opacity only about 0.136.
        EXPECT_FLOAT_EQ(s.color.w, (0.6f + 0.4f * level) * level);
    }
}

TEST(WallDrawing, SolidsAreSilveredTowardTheMoonAndDrawnInIdOrder) {
    Board b = board(10, 10, 0);
    // Listed with id 8 before id 2, so drawing in list order would put the wrong body first.
    b.solids.push_back(Solid{{55}, {}, 8, {}, 0, 1, 1, amber, 1});
    b.solids.push_back(Solid{{11}, {}, 2, {}, 0, 1, 1, teal, 1});
    Wall wall(1, 1);
    wall.update(b, 0.1);
    auto bodies = of_kind(wall.instances(b, teal, {}, true, 800, 600, 1), SpriteKind::Body);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0].center, (Vec2{190, 90}));  // id 2 first
    EXPECT_EQ(bodies[0].params.z, 0);

    // The moon is given in points, 60 above the body's centre. Screen y grows downward, but the
    // direction handed to the sprite has y up, hence the 1. Without a moon the strength in
    // params.z is 0.
    wall.moon = Vec2{190, 30};  // straight above cell 11
    bodies = of_kind(wall.instances(b, teal, {}, true, 800, 600, 1), SpriteKind::Body);
    EXPECT_FLOAT_EQ(bodies[0].params.x, 0);
    EXPECT_FLOAT_EQ(bodies[0].params.y, 1);  // up, in the body's frame
    EXPECT_FLOAT_EQ(bodies[0].params.z, 0.7f);
}

TEST(WallDrawing, FaintLitsAreNotDrawn) {
    Board b = board(4, 4, 0);
    b.solids.push_back(Solid{{5}, {}, 1, {}, 0, 1, 1, teal, 0});
    Wall wall(1, 1);
    wall.update(b, frame_dt);
    // Level and gain are set by hand and no update follows, so nothing eases them away before
    // drawing.
    Lit& lit = wall.lits.at(1);
    struct Case {
        float level, gain;
        size_t drawn;
    };
    // What counts is level x gain, which must exceed 0.01. Exactly 0.01 is skipped, whether it
    // comes from 0.01 x 1 or 0.02 x 0.5, while 0.0101 is drawn.
    for (const Case c : {Case{0.01f, 1, 0}, Case{0.02f, 0.5f, 0}, Case{0.0101f, 1, 1}, Case{0.5f, 0.2f, 1}}) {
        lit.level = c.level;
        lit.gain = c.gain;
        EXPECT_EQ(of_kind(wall.instances(b, teal, {}, true, 400, 400, 1), SpriteKind::Body).size(), c.drawn)
            << c.level << " x " << c.gain;
    }
}

// Arm length of a frame's brackets, read from its first bar (top-left, across).
float arm_of(const Instance& bar, float scale) { return (bar.half.x / scale - 1) * 2; }

TEST(WallDrawing, FrameBracketsHugTheirCells) {
    Board b = board(10, 10, 0);
    b.frames.push_back(Frame{{11}, amber, false});
    b.frames.push_back(Frame{{1, 2, 3, 13, 200}, teal, false});  // 200 lies off the grid
    b.frames.push_back(Frame{{150}, teal, false});               // nothing on the grid: no brackets
    Wall wall(1, 1);
    wall.update(b, frame_dt);
    const float scale = 2;
    const auto bars = of_kind(wall.instances(b, teal, {}, true, 800, 600, scale), SpriteKind::Plain);
    // Two brackets' worth of bars, four corners with two arms each for both visible frames. The
    // third frame adds nothing.
    ASSERT_EQ(bars.size(), 16u);

    const float s = std::sin(2.4f * static_cast<float>(wall.clock));
    // The padding pulses with the clock between 3.5 and 8.5 points, so the expected box must use
    // the wall's clock and not a fixed size.
    const float pad = 6 + 2.5f * s;
    const float one = 0.8f * 60 + 2 * pad;
    // An arm is a third of the box, about 20 points for one cell. The second frame spans three
    // columns and two rows, where a third would be 40 or more, so its arms stop at 0.45 of a
    // pitch, 27 points.
    EXPECT_NEAR(arm_of(bars[0], scale), one / 3, 1e-3);
    EXPECT_NEAR(arm_of(bars[8], scale), 0.45f * 60, 1e-3);
    EXPECT_NEAR(bars[0].color.w, 0.78f + 0.22f * s, 1e-6);

    // One cell: the box runs from 0.4 p + pad before the centre (190, 90) to as far after it.
    const float x0 = 190 - 24 - pad, y1 = 90 + 24 + pad, L = one / 3;
    EXPECT_NEAR(bars[0].center.x / scale, x0 + L / 2, 1e-3);  // top-left across
    EXPECT_NEAR(bars[1].half.y / scale, L / 2 + 1, 1e-3);     // top-left down
    EXPECT_NEAR(bars[5].center.y / scale, y1 - L / 2, 1e-3);  // bottom-left up
    EXPECT_NEAR(bars[7].center.x / scale, x0 + one, 1e-3);    // bottom-right up
    for (const Instance& bar : bars)
        EXPECT_EQ(std::min(bar.half.x, bar.half.y), scale);  // 2 points thick
}

TEST(WallDrawing, LinkedFramesJoinTheirCellsByASpanningTree) {
    // 10 x 10 on 800 x 600, pitch 60; n cells on the grid give n - 1 lines.
    struct Case {
        std::vector<uint32_t> cells;
        bool linked;
        size_t lines;
    };
    const Case cases[] = {
        {{11, 12}, true, 1},          {{0, 22, 45, 67, 89, 3}, true, 5},
        {{0, 22, 120, 450}, true, 1},  // two on the grid
        {{0, 22, 45}, false, 0},      {{33}, true, 0},
    };
    for (const Case& c : cases) {
        Board b = board(10, 10, 0);
        b.frames.push_back(Frame{c.cells, amber, c.linked});
        Wall wall(1, 1);
        wall.update(b, frame_dt);
        EXPECT_EQ(of_kind(wall.instances(b, teal, {}, true, 800, 600, 1), SpriteKind::Hairline).size(), c.lines);
    }

    // Cells 11, 10 and 12 of a row: 10 and 12 are equally near 11 and the first of them joins
    // first; then 12 joins 11 rather than the farther 10.
    Board b = board(10, 10, 0);
    // The tree starts from the first cell listed, 11, so the order of this list decides which line
    // comes first.
    b.frames.push_back(Frame{{11, 10, 12}, amber, true});
    Wall wall(1, 1);
    wall.update(b, frame_dt);
    const float scale = 2;
    const auto lines = of_kind(wall.instances(b, teal, {}, true, 800, 600, scale), SpriteKind::Hairline);
    ASSERT_EQ(lines.size(), 2u);
    // The two ends are stored as pixel offsets from the sprite's centre; this gives their x in
    // points.
    const auto ends = [&](const Instance& l) {
        return std::array<float, 2>{(l.center.x + l.params.x) / scale, (l.center.x + l.params.z) / scale};
    };
    // From 0.6 p off the tree's dot toward the new one, to 0.6 p short of the new one: the
    // stretch between the two dots' bodies.
    EXPECT_NEAR(ends(lines[0])[0], 190 - 36, 1e-3);
    EXPECT_NEAR(ends(lines[0])[1], 130 + 36, 1e-3);
    EXPECT_NEAR(ends(lines[1])[0], 190 + 36, 1e-3);
    EXPECT_NEAR(ends(lines[1])[1], 250 - 36, 1e-3);
    EXPECT_EQ(lines[0].kind.y, scale);
    // Half of that 12 point stretch, plus a margin of one line width and 1.5 pixels, which is also
    // all there is across the line.
    EXPECT_FLOAT_EQ(lines[0].half.x, 6 * scale + scale + 1.5f);
    EXPECT_FLOAT_EQ(lines[0].half.y, scale + 1.5f);
    const float s = std::sin(2.4f * static_cast<float>(wall.clock));
    EXPECT_NEAR(lines[0].color.w, 0.5f + 0.15f * s, 1e-6);
}

// --- properties over long runs --------------------------------------------------------------

TEST(WallProperty, LivelyBoardAlwaysGivesDrawableSprites) {
    Lively live(5, 20, 12);
    Wall wall(99, 1);
    SplitMix64 rng{17};
    struct Size {
        size_t cols, rows;
    };
    // A thousand frames each. The 0 x 0 grid in the middle makes the wall lose all its dots and
    // build them again, and the last size returns to the first with lits left from the others.
    const Size sizes[] = {{20, 12}, {7, 3}, {0, 0}, {31, 17}, {20, 12}};
    for (int i = 0; i < 5000; ++i) {
        const Size size = sizes[(i / 1000) % 5];
        if (live.b.cols != size.cols || live.b.rows != size.rows) live.resize(size.cols, size.rows);
        live.step();
        wall.moon = rng.uniform() < 0.5 ? std::optional<Vec2>(Vec2{300, 100}) : std::nullopt;
        // The steps run past both limits, below 0 and above 0.1.
        wall.update(live.b, rng.range(-0.02, 0.15));
        const float scale = i % 2 ? 1.0f : 2.0f;
        // The one added to each side keeps the window from having no size on the empty grid, which
        // gets 32 x 32 points.
        const auto list = wall.instances(live.b, teal, {}, true, 1.6f * 20 * float(size.cols + 1),
                                         1.6f * 20 * float(size.rows + 1), scale);
        expect_sane(list, "wall", i);
        // A fatal failure inside the helper returns only from the helper, so the loop has to stop
        // itself or it would repeat the failure for thousands of frames.
        if (HasFatalFailure()) return;
    }
}

}  // namespace
