#include "board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

struct GeometryCase {
    float w, h;
    double scale;
    size_t cols, rows;
    float pitch;
    Vec2 origin;
};

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Each case is a place where a differently ordered computation gets another grid.
const GeometryCase geometry_cases[] = {
    {1920, 1080, 1.0, 49, 28, 38.571430f, {15.0f, 0}},
    {1920, 1080, 1.6, 31, 17, 61.935482f, {0, 13.548f}},
    // 900 / (900 / 28) lands just below 28 in f64.
    {1440, 900, 1.0, 44, 27, 32.727272f, {0, 8.1818f}},
    // Elongated: the square-root bound decides the cell size, and the rows are raised to 3.
    {10000, 10, 1.0, 1341, 3, 3.3333333f, {2765.0f, 0}},
    {1000, 1000, 1.0, 28, 28, 1000.0f / 28.0f, {0, 0}},
    {900, 900, 1.0, 27, 27, 900.0f / 27.0f, {0, 0}},
    // A scale below 1, or not a number, counts as 1.
    {1920, 1080, 0.5, 49, 28, 38.571430f, {15.0f, 0}},
    {1920, 1080, std::nan(""), 49, 28, 38.571430f, {15.0f, 0}},
};

TEST(Geometry, GridPitchAndOrigin) {
    for (const GeometryCase& c : geometry_cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " k " << c.scale);
        const Geometry g = Geometry::of(c.w, c.h, c.scale);
        EXPECT_EQ(g.cols, c.cols);
        EXPECT_EQ(g.rows, c.rows);
        EXPECT_NEAR(g.pitch, c.pitch, 1e-5f);
        EXPECT_NEAR(g.origin.x, c.origin.x, 2e-3f);
        EXPECT_NEAR(g.origin.y, c.origin.y, 2e-3f);
        // Exactly the formula, each product rounded on its own (no fused multiply-add), so that
        // every machine lays the same drawable out to the same bits.
        const float pitch = std::min(c.w / static_cast<float>(c.cols), c.h / static_cast<float>(c.rows));
        EXPECT_EQ(g.pitch, pitch);
        const volatile float used_w = pitch * static_cast<float>(c.cols);
        const volatile float used_h = pitch * static_cast<float>(c.rows);
        EXPECT_EQ(g.origin.x, (c.w - used_w) * 0.5f);
        EXPECT_EQ(g.origin.y, (c.h - used_h) * 0.5f);
    }
}

TEST(Geometry, EmptyOrUnusableDrawableGivesNoGrid) {
    const float sizes[][2] = {{0, 1080},
                              {1920, 0},
                              {1920, -5},
                              {-1, -1},
                              {nan, 1080},
                              {1920, nan},
                              // Infinite sides would make the cell size infinite too and the counts undefined.
                              {inf, 1080},
                              {1920, inf}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << " x " << s[1]);
        const Geometry g = Geometry::of(s[0], s[1], 1.0);
        EXPECT_EQ(g.cols, 0u);
        EXPECT_EQ(g.rows, 0u);
    }
}

TEST(Geometry, CellCountStaysNearTheBoundOnElongatedDrawables) {
    for (const float w : {2000.0f, 3000.0f, 5000.0f, 8000.0f}) {
        const Geometry g = Geometry::of(w, 300, 1.0);
        EXPECT_LE(g.cols * g.rows, 1800u) << w;
        EXPECT_GE(g.rows, 3u);
    }
}

TEST(Geometry, CentresAreUndisplacedCellMiddles) {
    const Geometry g = Geometry::of(1920, 1080, 1.0);
    const Vec2 first = g.center(0);
    EXPECT_NEAR(g.origin.x, 15.0f, 2e-3f);
    EXPECT_FLOAT_EQ(first.x, g.origin.x + 0.5f * g.pitch);
    EXPECT_FLOAT_EQ(first.y, 0.5f * g.pitch);
    const Vec2 last = g.center(g.cols * g.rows - 1);
    EXPECT_FLOAT_EQ(last.x, g.origin.x + 48.5f * g.pitch);
    EXPECT_FLOAT_EQ(last.y, 27.5f * g.pitch);
}

TEST(Geometry, WithGridCentresTheGivenGrid) {
    const Geometry g = Geometry::with_grid(100, 50, 4, 4);
    EXPECT_FLOAT_EQ(g.pitch, 12.5f);
    EXPECT_FLOAT_EQ(g.origin.x, 25.0f);
    EXPECT_FLOAT_EQ(g.origin.y, 0.0f);
}

}  // namespace
