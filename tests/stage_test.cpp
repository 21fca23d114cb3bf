/*
 * Checks that a Stage keeps its field, wall and optional sky in agreement as it is advanced. The
 * drawable's size arrives with each advance, so the tests advance once before they read the grid,
 * the moon or the cells kept clear under it. The last test rebuilds the sprite list from the
 * stage's own parts and compares it with what the stage returns.
 */
#include "stage.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sprite_lists.h"

namespace {

Look look_of(SceneId scene) { return Look::of(scene, Season::winter, 0); }

}  // namespace

TEST(Stage, GridFollowsTheDrawable) {
    struct Case {
        SceneId scene;
        float w, h;
        size_t cols, rows;
    };
    // Zen has 49 by 28 cells at all three 16:9 sizes, so cells grow with the drawable; calm uses
    // larger cells.
    const Case cases[] = {
        {SceneId::zen, 1920, 1080, 49, 28}, {SceneId::calm, 1920, 1080, 31, 17}, {SceneId::zen, 1280, 720, 49, 28},
        {SceneId::zen, 3840, 2160, 49, 28}, {SceneId::moon, 0, 0, 0, 0},         {SceneId::night, 1440, 900, 44, 27},
    };
    for (const Case& c : cases) {
        Stage stage(7, look_of(c.scene));
        stage.advance(1.0 / 60, c.w, c.h);
        EXPECT_EQ(stage.field.cols, c.cols) << c.w << "x" << c.h;
        EXPECT_EQ(stage.field.rows, c.rows) << c.w << "x" << c.h;
        EXPECT_EQ(stage.field.cells.size(), c.cols * c.rows);
        EXPECT_EQ(stage.wall.dots.size(), c.cols * c.rows);
    }
}

TEST(Stage, OnlyMoonScenesHaveAMoonAndScenesWithoutSkyHaveNoSky) {
    for (uint8_t s = 0; s < SceneId::count; ++s) {
        Stage stage(3, look_of(SceneId{s}));
        stage.advance(0.0, 800, 600);
        // A sky does not imply a moon: night, dusk and drift have the first without the second, so
        // code must test for each.
        EXPECT_EQ(stage.sky.has_value(), s == SceneId::night.value || s == SceneId::dusk.value ||
                                             s == SceneId::moon.value || s == SceneId::drift.value);
        EXPECT_EQ(stage.wall.moon.has_value(), s == SceneId::moon.value);
    }
}

TEST(Stage, MoonKeepsItsCellsClear) {
    Stage stage(11, look_of(SceneId::moon));
    stage.advance(1.0 / 60, 1920, 1080);
    ASSERT_TRUE(stage.wall.moon);
    const Vec2 moon = *stage.wall.moon;
    // The indices in kept_clear only match this grid while it has the same cell size as the moon
    // look's own.
    const Geometry grid = Geometry::of(1920, 1080, 1.0);
    const float radius = 1080.0f * 0.13f * 0.85f;
    EXPECT_NEAR(radius, 119.34f, 1e-3f);
    size_t inside = 0;
    for (size_t i = 0; i < grid.cols * grid.rows; ++i) {
        const Vec2 c = grid.center(i);
        // A cell counts by its centre alone, so one that the moon's edge merely overlaps may stay
        // in use.
        const bool under = std::hypot(c.x - moon.x, c.y - moon.y) < radius;
        inside += under;
        EXPECT_EQ(stage.field.kept_clear.count(static_cast<uint32_t>(i)) == 1, under) << i;
    }
    // About 30 are expected. Without this bound, a moon off the grid would pass the loop above
    // with no cell on either side.
    EXPECT_GT(inside, 20u);  // about pi * 119^2 / 38.6^2 cells

    // Over a long run no piece ever covers a cell under the moon.
    for (int step = 0; step < 60 * 40; ++step) {
        stage.advance(1.0 / 60, 1920, 1080);
        // Checked after every step, since a piece that crossed the moon briefly would be gone by
        // the end.
        for (const auto& cluster : stage.field.clusters) {
            for (uint32_t cell : cluster.cells)
                ASSERT_EQ(stage.field.kept_clear.count(cell), 0u);
        }
    }
}

TEST(Stage, ANewSizeMovesTheMoonAndItsClearCells) {
    Stage stage(5, look_of(SceneId::moon));
    stage.advance(0.1, 1920, 1080);
    const auto first = stage.field.kept_clear;
    stage.advance(0.1, 1920, 1080);
    EXPECT_EQ(stage.field.kept_clear, first);
    stage.advance(0.1, 1000, 1000);
    EXPECT_NE(stage.field.kept_clear, first);
    // The wall holds its own moon position, which must follow the sky's after a resize.
    EXPECT_EQ(*stage.wall.moon, *stage.sky->moon_center());
}

TEST(Stage, EmptyDrawableHasNothingUnderTheMoon) {
    EXPECT_TRUE(cells_under_moon(Geometry::of(0, 0, 1.0), {10, 10}, 0, 0).empty());
    Stage stage(5, look_of(SceneId::moon));
    stage.advance(0.1, 0, 0);
    EXPECT_TRUE(stage.field.kept_clear.empty());
    EXPECT_TRUE(stage.field.cells.empty());
}

TEST(Stage, ClockSumsTheSteps) {
    Stage stage(1, look_of(SceneId::zen));
    for (int i = 0; i < 30; ++i)
        stage.advance(0.05, 640, 480);
    // The steps are 0.05 s, not 1/60, so the clock has to add the time it is given; the tolerance
    // absorbs binary rounding of 0.05.
    EXPECT_NEAR(stage.clock, 1.5, 1e-12);
    EXPECT_NEAR(stage.wall.clock, 1.5, 1e-12);
}

TEST(Stage, SpritesAreTheSkysHandedToTheWall) {
    // The stage keeps a buffer for the sky's sprites between frames; what it draws must still be
    // exactly the wall's list over this frame's sky.
    for (const SceneId scene : {SceneId::night, SceneId::zen, SceneId::drift}) {
        Stage stage(21, look_of(scene));
        // Many frames in a row reuse the buffer, so sprites left over from an earlier frame would
        // show up as a difference.
        for (int frame = 0; frame < 90; ++frame) {
            stage.advance(1.0 / 30, 640, 360);
            const std::vector<Instance> sky = stage.sky ? stage.sky->instances(1.5f) : std::vector<Instance>{};
            const std::vector<Instance> expected =
                stage.wall.instances(stage.field, stage.look().glow, sky, stage.look().dots_on, 640, 360, 1.5f);
            const std::vector<Instance> got = stage.sprites(640, 360, 1.5f);
            // Comparing bytes also catches a changed order or the smallest change in a float.
            ASSERT_TRUE(same_bytes(got, expected)) << "frame " << frame;
        }
    }
}
