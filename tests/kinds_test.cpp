#include "kinds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

Shape moved(Shape cells, int32_t dx, int32_t dy) {
    for (Point& p : cells)
        p = {p.x + dx, p.y + dy};
    return cells;
}

Shape quarter_turned(Shape cells, int turns) {
    for (int t = 0; t < turns; ++t) {
        for (Point& p : cells)
            p = {-p.y, p.x};
    }
    return cells;
}

// How many draws a call made, from how far the state moved.
uint64_t draws_between(const SplitMix64& before, const SplitMix64& after) {
    // The multiplicative inverse of the golden step, so that the count comes out exactly.
    constexpr uint64_t golden = 0x9E3779B97F4A7C15ull;
    uint64_t inverse = golden;
    for (int i = 0; i < 6; ++i)
        inverse *= 2 - golden * inverse;
    return (after.state - before.state) * inverse;
}

TEST(Normalised, MovesToTheOriginAndSorts) {
    EXPECT_EQ(normalised({{5, 3}, {4, 7}, {4, 2}}), (Shape{{0, 0}, {0, 5}, {1, 1}}));
    EXPECT_EQ(normalised({{-2, -1}, {-3, 0}}), (Shape{{0, 1}, {1, 0}}));
    EXPECT_TRUE(normalised({}).empty());
}

TEST(Pinwheel, NeedsTurningSymmetryWithoutMirror) {
    const Shape pinwheel{{1, 0}, {3, 1}, {2, 3}, {0, 2}};
    EXPECT_TRUE(is_pinwheel(pinwheel));
    EXPECT_TRUE(is_pinwheel(moved(pinwheel, -40, 17)));
    // Its mirror image is the other-handed pinwheel.
    EXPECT_TRUE(is_pinwheel({{2, 0}, {0, 1}, {1, 3}, {3, 2}}));
    // Mirror-symmetric shapes that a quarter turn keeps are not.
    EXPECT_FALSE(is_pinwheel({{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
    EXPECT_FALSE(is_pinwheel({{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}));
    // A shape with no turning symmetry, and one too small to count.
    EXPECT_FALSE(is_pinwheel({{1, 0}, {3, 1}, {2, 3}, {0, 3}}));
    EXPECT_FALSE(is_pinwheel({{0, 0}, {1, 1}, {2, 2}}));
}

TEST(Symbol, PinwheelsAndNearPinwheels) {
    // The four loose points with their middle square filled in: a solid pinwheel of 8 cells.
    const Shape pinwheel{{1, 0}, {3, 1}, {2, 3}, {0, 2}, {1, 1}, {2, 1}, {1, 2}, {2, 2}};
    ASSERT_TRUE(is_pinwheel(pinwheel));
    EXPECT_TRUE(is_symbol(pinwheel));
    EXPECT_TRUE(is_symbol({{1, 0}, {3, 1}, {2, 3}, {0, 2}}));
    // One cell more: taking it away leaves the pinwheel.
    Shape more = pinwheel;
    more.push_back({4, 1});
    EXPECT_TRUE(is_symbol(more));
    // One cell short: adding a cell that touches it makes the pinwheel.
    const Shape short_one(pinwheel.begin() + 1, pinwheel.end());
    ASSERT_FALSE(is_pinwheel(short_one));
    EXPECT_TRUE(is_symbol(short_one));
    // Two cells short and the other arms left: no longer one step from a pinwheel.
    EXPECT_FALSE(is_symbol({{3, 1}, {2, 3}, {1, 1}, {2, 1}, {1, 2}, {2, 2}}));
    EXPECT_FALSE(is_symbol({}));
    EXPECT_FALSE(is_symbol({{0, 0}}));
}

struct SymbolCase {
    const char* name;
    Shape cells;
    bool symbol;
};

TEST(Symbol, PlusCrossAndTheirNearMisses) {
    const SymbolCase cases[] = {
        {"plus", {{1, 0}, {0, 1}, {1, 1}, {2, 1}, {1, 2}}, true},
        {"plus without middle", {{1, 0}, {0, 1}, {2, 1}, {1, 2}}, false},
        {"plus without an arm", {{1, 0}, {0, 1}, {1, 1}, {2, 1}}, false},
        {"cross", {{0, 0}, {2, 0}, {1, 1}, {0, 2}, {2, 2}}, true},
        {"cross without middle", {{0, 0}, {2, 0}, {0, 2}, {2, 2}}, false},
        {"cross without an arm", {{0, 0}, {2, 0}, {1, 1}, {0, 2}}, false},
        {"plus far off", moved({{1, 0}, {0, 1}, {1, 1}, {2, 1}, {1, 2}}, 1000, -1000), true},
        {"square", {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, false},
        {"ring", {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}, false},
        {"line", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, false},
        {"tee", {{0, 0}, {1, 0}, {2, 0}, {1, 1}}, false},
        {"diagonal", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, false},
    };
    for (const SymbolCase& c : cases)
        EXPECT_EQ(is_symbol(c.cells), c.symbol) << c.name;
}

TEST(Symbol, HeartInAnyTurnInsideALargerSet) {
    const Shape heart{{0, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {1, 2}};
    // Cells that are no sign by themselves, around the place the heart goes.
    const Shape around{{-3, -3}, {-3, -2}, {-3, -1}, {-3, 0}, {7, 5}, {8, 5}, {9, 5}, {6, -2}};
    ASSERT_FALSE(is_symbol(around));
    for (int turns = 0; turns < 4; ++turns) {
        Shape cells = around;
        for (const Point p : moved(quarter_turned(heart, turns), 2, 1))
            cells.push_back(p);
        EXPECT_TRUE(is_symbol(cells)) << turns << " quarter turns";
        // Listed in another order, the answer is the same.
        std::reverse(cells.begin(), cells.end());
        EXPECT_TRUE(is_symbol(cells)) << turns << " quarter turns, reversed";
    }
}

TEST(Turned, EmptyShapeStillTakesTwoDraws) {
    SplitMix64 rng{77};
    const SplitMix64 before = rng;
    EXPECT_TRUE(turned({}, rng).empty());
    EXPECT_EQ(draws_between(before, rng), 2u);
}

TEST(Turned, QuarterTurnsThenMirror) {
    // Pick the draws apart by hand for a few seeds: q = draw & 3, then a mirror when uniform < 0.5.
    const Shape tee{{0, 0}, {1, 0}, {2, 0}, {1, 1}};
    for (uint64_t seed = 0; seed < 16; ++seed) {
        SplitMix64 rng{seed}, probe{seed};
        const uint64_t q = probe.draw() & 3u;
        const bool mirror = probe.uniform() < 0.5;
        Shape expected = quarter_turned(tee, static_cast<int>(q));
        if (mirror) {
            for (Point& p : expected)
                p.x = -p.x;
        }
        EXPECT_EQ(turned(tee, rng), normalised(expected)) << seed;
        EXPECT_EQ(rng.state, probe.state);
    }
}

TEST(Constellation, OnePointIsTwoBits) {
    SplitMix64 rng{5}, probe{5};
    const auto x = static_cast<int32_t>(probe.bit());
    const auto y = static_cast<int32_t>(probe.bit());
    EXPECT_EQ(constellation(1, rng), (Shape{{x, y}}));
    EXPECT_EQ(rng.state, probe.state);
}

TEST(Constellation, PointsAreLooseInsideTheBox) {
    for (uint64_t seed = 0; seed < 500; ++seed) {
        SplitMix64 rng{seed};
        const Shape points = constellation(4, rng);
        ASSERT_LE(points.size(), 4u);
        ASSERT_GE(points.size(), 1u);
        for (size_t i = 0; i < points.size(); ++i) {
            EXPECT_TRUE(points[i].x >= 0 && points[i].x <= 3 && points[i].y >= 0 && points[i].y <= 3);
            for (size_t j = 0; j < i; ++j) {
                EXPECT_GT(std::abs(points[i].x - points[j].x) + std::abs(points[i].y - points[j].y), 1) << seed;
            }
        }
    }
}

TEST(KindShape, BlobLeavesTheStreamAlone) {
    SplitMix64 rng{9};
    EXPECT_FALSE(shape(Kind::Blob, rng).has_value());
    EXPECT_EQ(rng.state, 9u);
}

TEST(KindShape, ReadyShapesComeOutFirstTime) {
    std::set<Shape> lines, tees, diagonals, rings;
    for (uint64_t seed = 0; seed < 400; ++seed) {
        SplitMix64 rng{seed};
        lines.insert(*shape(Kind::Line, rng));
        EXPECT_EQ(draws_between(SplitMix64{seed}, rng), 3u);
        rng = {seed};
        tees.insert(*shape(Kind::Tee, rng));
        EXPECT_EQ(draws_between(SplitMix64{seed}, rng), 2u);
        rng = {seed};
        diagonals.insert(*shape(Kind::Diagonal, rng));
        EXPECT_EQ(draws_between(SplitMix64{seed}, rng), 3u);
        rng = {seed};
        rings.insert(*shape(Kind::Ring, rng));
        EXPECT_EQ(draws_between(SplitMix64{seed}, rng), 2u);
    }
    // Lines of 3 to 5 either way, tees in four turns, diagonals of 3 or 4 either way, one ring.
    EXPECT_EQ(lines.size(), 6u);
    for (const Shape& line : lines) {
        const bool flat = std::all_of(line.begin(), line.end(), [](Point p) { return p.y == 0; });
        const bool upright = std::all_of(line.begin(), line.end(), [](Point p) { return p.x == 0; });
        EXPECT_TRUE(flat || upright);
    }
    EXPECT_EQ(tees.size(), 4u);
    EXPECT_EQ(diagonals.size(), 4u);
    EXPECT_EQ(rings.size(), 1u);
}

TEST(KindShape, ConstellationsAreNeverSigns) {
    int remade = 0;
    for (uint64_t seed = 0; seed < 3000; ++seed) {
        for (const Kind kind : {Kind::Constellation, Kind{9}}) {
            SplitMix64 rng{seed};
            const Shape s = *shape(kind, rng);
            EXPECT_FALSE(is_symbol(s)) << seed;
            EXPECT_EQ(s, normalised(s));
            EXPECT_GE(s.size(), 1u);
            EXPECT_LE(s.size(), 4u);
            // One constellation, turned: 1 + 2 bits, three draws per try, two to turn.
            SplitMix64 probe{seed};
            const Shape first = turned(constellation(3 + probe.bit(), probe), probe);
            if (is_symbol(first)) ++remade;
        }
    }
    // A few in a thousand come out as signs and are made again.
    EXPECT_GT(remade, 0);
    EXPECT_LT(remade, 100);
}

}  // namespace
