/*
 * Tests a field of pieces by stepping it through time and reading its public state directly. Most
 * tests lay out a board with resize, set or clear pieces by hand, call advance and paint, then
 * look at clusters, falling pieces, cells, frames and solids. The long runs hand the field to a
 * checker after every step, which remembers ids from step to step and so catches faults a single
 * snapshot would hide. Many checks rest on the random stream being repeatable: equal seeds and
 * equal steps must give equal fields, and a copied generator can replay the draws a call made.
 */
#include "field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

namespace {

constexpr double frame_dt = 1.0 / 60.0;

Look zen() { return Look::of(SceneId::zen, Season::winter, 0); }

// A field on a laid-out board whose look places no pieces, so a test can set its own.
Field quiet_field(size_t cols, size_t rows) {
    Look look = zen();
    // Without kinds, resize lays out the cells but has nothing to place, so the clusters a test
    // adds are the only ones on the board.
    look.kinds.clear();
    Field field(1, look);
    field.resize(cols, rows);
    return field;
}

// Everything the field's future depends on, and everything it shows.
bool same(const Field& a, const Field& b) {
    // The sizes are compared first because the loops below index both fields with the same i.
    // Clocks and levels are compared exactly, without a tolerance: two runs that took the same
    // steps did the same arithmetic.
    if (a.rng.state != b.rng.state || a.next_id != b.next_id || a.spawn_clock != b.spawn_clock ||
        a.paint_clock != b.paint_clock || a.cols != b.cols || a.rows != b.rows || a.base != b.base ||
        a.clusters.size() != b.clusters.size() || a.falling.size() != b.falling.size() ||
        a.cells.size() != b.cells.size() || a.frames.size() != b.frames.size() || a.solids.size() != b.solids.size()) {
        return false;
    }
    for (size_t i = 0; i < a.clusters.size(); ++i) {
        const Cluster &p = a.clusters[i], &q = b.clusters[i];
        if (p.cells != q.cells || p.id != q.id || p.hold != q.hold || p.age != q.age || p.armed != q.armed ||
            p.body != q.body || p.seed != q.seed || p.size != q.size || p.tone != q.tone || p.kind != q.kind) {
            return false;
        }
    }
    for (size_t i = 0; i < a.falling.size(); ++i) {
        const Falling &p = a.falling[i], &q = b.falling[i];
        // The negated == makes an undefined position or velocity count as a difference.
        if (p.cells != q.cells || p.id != q.id || !(p.pos == q.pos) || !(p.velocity == q.velocity) || p.age != q.age) {
            return false;
        }
    }
    for (size_t i = 0; i < a.cells.size(); ++i) {
        const Cell &p = a.cells[i], &q = b.cells[i];
        if (p.level != q.level || p.motion.code != q.motion.code || p.motion.p0 != q.motion.p0 ||
            p.motion.p1 != q.motion.p1) {
            return false;
        }
    }
    for (size_t i = 0; i < a.solids.size(); ++i) {
        if (a.solids[i].id != b.solids[i].id || a.solids[i].shift != b.solids[i].shift) return false;
    }
    return true;
}

// The cells within a radius of a point, as the stage hands them over under the moon.
std::unordered_set<uint32_t> disc(size_t cols, size_t rows, double cx, double cy, double radius) {
    std::unordered_set<uint32_t> cells;
    for (size_t i = 0; i < cols * rows; ++i) {
        // The half moves the test to the middle of a cell, and the comparison is strict. With a
        // centre at (30, 8), the cell in column 30, row 8 lies at an offset of (0.5, 0.5), a
        // distance of about 0.71.
        const double x = static_cast<double>(i % cols) + 0.5 - cx, y = static_cast<double>(i / cols) + 0.5 - cy;
        if (std::hypot(x, y) < radius) cells.insert(static_cast<uint32_t>(i));
    }
    return cells;
}

// ---------------------------------------------------------------------------------------------
// Long runs: what must hold at every step, whatever the look and the seed.

struct RunChecker {
    // Keeps a reference, so the field must outlive the checker and be stepped in place. One
    // checker serves one run, since the ids it remembers mean nothing for another field.
    explicit RunChecker(const Field& f) : field(f) {}

    const Field& field;
    std::set<uint64_t> seen_ids;  // every id a piece has had
    // Starts at 0, so the first id a field gives out must be at least 1.
    uint64_t newest_id = 0;
    // The ids at the last group check. The group search compares every pair of pieces cell by
    // cell, so it runs again only when this list changes.
    std::vector<uint64_t> last_cluster_ids;
    std::set<uint64_t> fallen;
    // Counts pieces, not steps: a piece in the air for many steps is counted once, through the set
    // above.
    size_t falls_seen = 0;
    // Counts only groups of two or more, to show that the rule about signs was really put to the
    // test.
    size_t groups_checked = 0;

    // A failed ASSERT returns from this method only, so the caller has to ask for a fatal failure
    // after each call.
    void check(const char* when) {
        SCOPED_TRACE(when);
        const size_t count = field.cols * field.rows;
        ASSERT_EQ(field.cells.size(), count);
        for (const Frame& f : field.frames) {
            for (const uint32_t i : f.cells)
                ASSERT_LT(i, count);
        }
        for (const Solid& s : field.solids) {
            for (const uint32_t i : s.cells)
                ASSERT_LT(i, count);
        }
        for (const Cell& c : field.cells) {
            ASSERT_GE(c.level, 0.0f);
            ASSERT_LE(c.level, 1.0f);
        }

        // No cell shared, no edge shared, nothing new under the moon.
        std::unordered_map<uint32_t, size_t> owner;
        // Maps each occupied cell to the index of its piece. The edge test below needs the map
        // complete, so it runs in a second pass.
        for (size_t k = 0; k < field.clusters.size(); ++k) {
            for (const uint32_t i : field.clusters[k].cells) {
                ASSERT_LT(i, count);
                // emplace refuses a key it already holds, so a cell listed twice within one piece
                // fails here as well.
                ASSERT_TRUE(owner.emplace(i, k).second) << "cell " << i << " in two pieces";
                ASSERT_EQ(field.kept_clear.count(i), 0u) << "piece under the moon at " << i;
            }
        }
        // Looking right and down is enough, because a shared edge is met from its left or upper
        // cell.
        for (const auto& [i, k] : owner) {
            const size_t x = i % field.cols;
            // True only for a cell held by a different piece; an empty cell and a cell of the same
            // piece both give false.
            const auto other = [&](size_t j) {
                const auto it = owner.find(static_cast<uint32_t>(j));
                return it != owner.end() && it->second != k;
            };
            // The column test stops the look to the right from wrapping. On 49 columns, cell 48
            // ends row 0 and cell 49 starts row 1, and the two do not touch. Looking down needs no
            // such test, since an index past the last row has no owner.
            ASSERT_FALSE(x + 1 < field.cols && other(i + 1)) << "pieces share an edge at " << i;
            ASSERT_FALSE(other(i + field.cols)) << "pieces share an edge at " << i;
        }

        const size_t armed = static_cast<size_t>(
            std::count_if(field.clusters.begin(), field.clusters.end(), [](const Cluster& c) { return c.armed; }));
        // A piece armed to fall already takes up one of the places for moving pieces, so armed and
        // falling pieces count together against the limit.
        ASSERT_LE(armed + field.falling.size(), field.look.motion_limit);
        ASSERT_LE(field.clusters.size(), field.target());

        // Ids: new pieces get ids never seen before; falling pieces keep theirs.
        std::vector<uint64_t> ids;
        for (const Cluster& c : field.clusters) {
            ids.push_back(c.id);
            if (seen_ids.insert(c.id).second) {
                // Clusters are visited in the order the field stores them, so several pieces
                // placed in one step must also stand in rising order of id.
                ASSERT_GT(c.id, newest_id) << "id reused or out of order";
                newest_id = c.id;
            }
            if (c.kind == Kind::Constellation) {
                ASSERT_FALSE(c.body.has_value());
            }
        }
        for (const Falling& f : field.falling) {
            // The clusters are recorded first, so a falling id missing from the set belongs to a
            // piece that was never seen at rest.
            ASSERT_EQ(seen_ids.count(f.id), 1u);
            if (fallen.insert(f.id).second) ++falls_seen;
        }
        if (ids != last_cluster_ids) {
            check_groups();
            last_cluster_ids = ids;
        }
    }

    // Neighbouring pieces (within two cells, taken transitively) never read as a sign.
    void check_groups() {
        const size_t n = field.clusters.size();
        std::vector<Shape> pieces;
        for (const Cluster& c : field.clusters) {
            Shape s;
            for (const uint32_t i : c.cells) {
                // Coordinates are signed so that the differences taken below can go negative.
                s.push_back({static_cast<int32_t>(i % field.cols), static_cast<int32_t>(i / field.cols)});
            }
            pieces.push_back(s);
        }
        const auto near = [&](size_t a, size_t b) {
            for (const Point p : pieces[a]) {
                for (const Point q : pieces[b]) {
                    // Distance counts per axis, diagonals included: cells at (0, 0) and (2, 2) are
                    // near, while (0, 0) and (3, 0) are not.
                    if (std::abs(p.x - q.x) <= 2 && std::abs(p.y - q.y) <= 2) return true;
                }
            }
            return false;
        };
        std::vector<bool> done(n, false);
        for (size_t s = 0; s < n; ++s) {
            if (done[s]) continue;
            std::vector<size_t> group{s};
            done[s] = true;
            // The group is its own queue. Its size is read again on each pass, so pieces appended
            // by the inner loop are searched from in turn, which makes nearness transitive.
            for (size_t g = 0; g < group.size(); ++g) {
                for (size_t k = 0; k < n; ++k) {
                    if (!done[k] && near(group[g], k)) {
                        done[k] = true;
                        group.push_back(k);
                    }
                }
            }
            Shape cells;
            for (const size_t k : group)
                cells.insert(cells.end(), pieces[k].begin(), pieces[k].end());
            if (group.size() > 1) ++groups_checked;
            // Stops at 64 cells, because placing refuses a group of 65 or more before any test for
            // a sign. A lone piece is a group of one and is tested too.
            if (cells.size() < 65) {
                ASSERT_FALSE(is_symbol(cells)) << "a group of " << group.size() << " pieces";
            }
        }
    }
};

// One look to run. The name only labels failures, and moon says whether a disc of cells is kept
// clear and moved during the run.
struct RunCase {
    const char* name;
    Look look;
    bool moon;
};

// Runs ten looks with three seeds each, 9000 steps of 1/60 s or 150 s of field time per run, and
// checks the rules after every step.
TEST(FieldRun, InvariantsHoldOverLongRuns) {
    const RunCase cases[] = {
        {"zen", Look::of(SceneId::zen, Season::winter, 0), false},
        {"season winter", Look::of(SceneId::season, Season::winter, 0), false},
        {"season spring", Look::of(SceneId::season, Season::spring, 0), false},
        {"season summer", Look::of(SceneId::season, Season::summer, 0), false},
        {"season autumn", Look::of(SceneId::season, Season::autumn, 0), false},
        {"night", Look::of(SceneId::night, Season::winter, 0), false},
        {"calm", Look::of(SceneId::calm, Season::winter, 0), false},
        {"dusk", Look::of(SceneId::dusk, Season::winter, 0), false},
        {"moon", Look::of(SceneId::moon, Season::winter, 0), true},
        {"drift", Look::of(SceneId::drift, Season::winter, 0), false},
    };
    for (const RunCase& rc : cases) {
        for (const uint64_t seed : {1ull, 0xDEADBEEFull, 0x123456789ABCDEFull}) {
            SCOPED_TRACE(testing::Message() << rc.name << " seed " << seed);
            Field field(seed, rc.look);
            RunChecker checker{field};
            // Looks with larger cells get a smaller grid.
            size_t cols = rc.look.cell_scale > 1 ? 31 : 49, rows = rc.look.cell_scale > 1 ? 17 : 28;
            const int steps = 150 * 60;
            for (int step = 0; step < steps; ++step) {
                // Now and then the moon moves, and once the window changes size.
                if (rc.moon && step % 600 == 0) {
                    // The disc moves two columns every ten seconds: its centre is at x = 5 at step
                    // 0, 7 at step 600 and 9 at step 1200. It is set before resize, which rebuilds
                    // the board, so no old piece is left under the new disc when the checker
                    // looks.
                    field.keep_clear(cols, rows, disc(cols, rows, 5.0 + step / 300, 6.0, 5.0));
                }
                if (step == steps / 2) {
                    // Integer division rounds down, so 49 by 28 becomes 36 by 21, and 31 by 17
                    // becomes 23 by 12.
                    cols = cols * 3 / 4;
                    rows = rows * 3 / 4;
                    // Cell indices depend on the number of columns, so the old set would name
                    // other cells on the new grid. A set made for the new size must go in before
                    // the resize.
                    if (rc.moon) field.keep_clear(cols, rows, disc(cols, rows, 8.0, 5.0, 4.0));
                }
                // Called on every step, as this costs nothing in pieces or draws while the size
                // and the clear set stay the same.
                field.resize(cols, rows);
                field.advance(frame_dt);
                checker.check("after a step");
                if (testing::Test::HasFatalFailure()) return;
            }
            // A look without kinds places nothing, so only the others must show activity. The
            // lower bounds keep a field that stands idle from passing.
            if (!rc.look.kinds.empty()) {
                // The run saw pieces come and go, fall, and gather into groups.
                EXPECT_GT(checker.newest_id, 20u);
                EXPECT_GT(checker.falls_seen, 3u);
                EXPECT_GT(checker.groups_checked, 10u);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// A piece's life.

TEST(FieldLife, LockedPieceIsFramedThenStillThenFalls) {
    for (const bool with_body : {false, true}) {
        SCOPED_TRACE(with_body ? "with a body" : "as dots");
        Field field = quiet_field(10, 10);
        Cluster c;
        // On 10 columns these are columns 1 to 3 of row 1, which is what the falling piece must
        // report as points.
        c.cells = {11, 12, 13};
        c.id = 7;
        c.hold = 3;
        c.tone = 2;
        // Armed by hand, so the outcome at the end of the rest is settled and does not hang on a
        // random draw.
        c.armed = true;
        if (with_body) c.body = 4;
        field.clusters.push_back(c);

        // Steps of 1/64 s keep the ages exact.
        const double dt = 1.0 / 64.0;
        // -1 means not seen yet; each time is written once, at the first step that shows the
        // change.
        double framed_from = -1, still_from = -1, fell_at = -1;
        for (int step = 1; step <= 400 && fell_at < 0; ++step) {
            field.advance(dt);
            // advance paints at its own pace and not on every step, so the explicit paint makes
            // cells, solids and frames match this step's age.
            field.paint();
            const double age = step * dt;
            // The piece leaves the clusters and joins the falling ones within a single step, so
            // the lookups below must not run once it is gone.
            if (field.clusters.empty()) {
                ASSERT_EQ(field.falling.size(), 1u);
                EXPECT_EQ(field.falling[0].id, 7u);
                EXPECT_EQ(field.falling[0].cells, (std::vector<Point>{{1, 1}, {2, 1}, {3, 1}}));
                fell_at = age;
                break;
            }
            // A piece with a body is drawn as a solid, one without as lit cells, so the same life
            // is read from two places.
            const Motion motion = with_body ? field.solids.at(0).motion : field.cells[11].motion;
            const float level = with_body ? field.solids.at(0).level : field.cells[11].level;
            // Noted before the level is checked, because the step that first shows the frame must
            // already show full level.
            if (!field.frames.empty() && framed_from < 0) framed_from = age;
            if (motion.code == Motion::still && still_from < 0) {
                still_from = age;
                EXPECT_TRUE(field.frames.empty());
            }
            if (framed_from < 0) {
                EXPECT_EQ(motion.code, Motion::throb);
                EXPECT_FLOAT_EQ(level, 0.4f);
            } else {
                EXPECT_FLOAT_EQ(level, 1.0f);
            }
        }
        EXPECT_EQ(framed_from, 3.0);
        // Step 250 gives 250/64 = 3.90625, while step 249 gives 3.890625, still short of 3.9.
        EXPECT_EQ(still_from, 3.90625);  // the first step at or past 3 + 0.9
        // Step 279 gives 279/64 = 4.359375, while step 278 gives 4.34375, still short of 4.35.
        EXPECT_EQ(fell_at, 4.359375);    // the first step at or past 3 + 1.35
        ASSERT_EQ(field.frames.size(), 0u);
        field.paint();
        if (with_body) {
            // The falling piece is painted as the same body, moved rather than remade.
            ASSERT_EQ(field.solids.size(), 1u);
            EXPECT_EQ(field.solids[0].id, 7u);
            EXPECT_EQ(field.solids[0].cells, (std::vector<uint32_t>{11, 12, 13}));
            EXPECT_EQ(field.solids[0].motion.code, Motion::still);
        }
    }
}

// With no place left for another moving piece, a piece at the end of its rest vanishes on the spot
// instead of falling.
TEST(FieldLife, PieceWhoseRestEndsAtTheLimitClears) {
    Field field = quiet_field(10, 10);
    field.look.motion_limit = 1;
    Falling f;
    f.cells = {{5, 5}};
    // This piece takes the single place that the limit of 1 allows.
    field.falling.push_back(f);
    Cluster c;
    c.cells = {0, 1, 2};
    c.id = 3;
    c.hold = 3;
    // One step of 0.01 brings the age to 3.005, past the hold of 3.
    c.age = 2.995;
    field.clusters.push_back(c);
    const uint64_t state = field.rng.state;
    field.advance(0.01);
    EXPECT_TRUE(field.clusters.empty());
    // No coin was tossed for it.
    EXPECT_EQ(field.rng.state, state);
}

// A falling piece sits between cells: the whole part of its position picks the cell to paint and
// the fraction goes into the motion.
TEST(FieldLife, FallingCellsSlideAcrossTheGrid) {
    Field field = quiet_field(10, 10);
    Falling f;
    f.cells = {{3, 4}, {-1, 4}, {3, 12}};
    // Cell (3, 4) lands at (3.25, 3.5), so it is painted in column 3, row 3 with fractions 0.25
    // and 0.5. The row rounds down even though the offset is negative. The other two land at
    // column -1 and row 11, off the 10 by 10 board.
    f.pos = {0.25, -0.5};
    field.falling.push_back(f);
    field.paint();
    const Cell& cell = field.cells[3 + 3 * 10];
    EXPECT_EQ(cell.motion.code, Motion::shift);
    EXPECT_FLOAT_EQ(cell.motion.p0, 0.25f);
    EXPECT_FLOAT_EQ(cell.motion.p1, 0.5f);
    EXPECT_FLOAT_EQ(cell.level, 1.0f);
    // Cells off the board are skipped; the rest idle.
    size_t shifted = 0;
    for (const Cell& c : field.cells)
        shifted += c.motion.code == Motion::shift;
    EXPECT_EQ(shifted, 1u);
}

// Drops two pieces that differ only in having a body, and counts the steps until each is removed.
TEST(FieldLife, FallingPiecesLeaveAtTheBottom) {
    Field field = quiet_field(10, 10);
    Falling dots, body;
    dots.cells = {{2, 9}, {3, 8}};
    dots.velocity = {0, 10};
    body = dots;
    body.body = 1;
    field.falling = {dots, body};
    // Dots leave once every cell is at or below the bottom edge; a body three rows later.
    size_t steps_for_dots = 0, steps_for_body = 0;
    for (size_t step = 1; step < 200 && !field.falling.empty(); ++step) {
        field.advance(0.01);
        // The dots stand first in the list, so they are gone once the first entry left has a body,
        // or once the list is empty.
        if (steps_for_dots == 0 && (field.falling.empty() || field.falling[0].body)) steps_for_dots = step;
        if (field.falling.empty()) steps_for_body = step;
    }
    // Falling from y = 8 at about 10 cells a second: 2 cells in ~0.2 s, 5 cells in ~0.45 s.
    EXPECT_NEAR(static_cast<double>(steps_for_dots), 19, 2);
    // At a steady 10 cells a second, 5 cells would take 50 steps. The bound of 47 therefore also
    // demands that the fall speeds up.
    EXPECT_NEAR(static_cast<double>(steps_for_body), 44, 3);
}

// The board is 100 rows high and the piece starts upwards, which keeps it in view for the four
// seconds measured.
TEST(FieldLife, FallingFadesToFortyPercent) {
    Field field = quiet_field(10, 100);
    Falling f;
    f.cells = {{3, 1}};
    f.velocity = {0, -3};
    field.falling.push_back(f);
    for (int i = 0; i < 20; ++i)
        field.advance(0.1);  // 2 s
    field.paint();
    ASSERT_EQ(field.falling.size(), 1u);
    float level = 0;
    for (const Cell& c : field.cells) {
        if (c.motion.code == Motion::shift) level = c.level;
    }
    EXPECT_NEAR(level, 0.6f, 1e-5f);
    for (int i = 0; i < 20; ++i)
        field.advance(0.1);  // 4 s
    field.paint();
    // If the piece had left the board, level would keep the 0.6 read earlier and the last check
    // would fail.
    for (const Cell& c : field.cells) {
        if (c.motion.code == Motion::shift) level = c.level;
    }
    EXPECT_FLOAT_EQ(level, 0.4f);
}

// ---------------------------------------------------------------------------------------------
// Steps, clocks and rebuilds.

TEST(FieldSteps, NonPositiveStepsChangeNothing) {
    Field field(5, Look::of(SceneId::season, Season::spring, 0));
    field.resize(49, 28);
    for (int i = 0; i < 200; ++i)
        field.advance(frame_dt);
    // A full copy of the field, so later steps cannot alter what they are compared with.
    const Field before = field;
    field.advance(0);
    field.advance(-1);
    // Negative infinity counts as a negative step and is ignored, unlike positive infinity, which
    // is cut to a tenth of a second.
    field.advance(-std::numeric_limits<double>::infinity());
    EXPECT_TRUE(same(field, before));
}

// Steps over the limit are cut to 0.1 s. An undefined step has to be caught separately, since
// comparisons with it are false, and it must neither spoil the clocks nor stop the field.
TEST(FieldSteps, LongAndUndefinedStepsMoveOneTenth) {
    Field a(5, Look::of(SceneId::dusk, Season::winter, 0));
    a.resize(49, 28);
    for (int i = 0; i < 300; ++i)
        a.advance(frame_dt);
    // Copied after the warm-up, so all four share pieces, clocks and stream state, and only the
    // length of the next step differs.
    Field b = a, c = a, d = a;
    a.advance(0.1);
    b.advance(5);
    c.advance(std::numeric_limits<double>::quiet_NaN());
    d.advance(std::numeric_limits<double>::infinity());
    EXPECT_TRUE(same(a, b));
    EXPECT_TRUE(same(a, c));
    EXPECT_TRUE(same(a, d));
}

TEST(FieldSteps, PaintsEverySecondFrameAndTriesPiecesEveryFourteenth) {
    Field field(3, Look::of(SceneId::zen, Season::winter, 0));
    field.resize(49, 28);
    field.clusters.clear();  // room for a new piece at every try
    field.paint();
    std::vector<int> paints, tries;
    for (int frame = 1; frame <= 28; ++frame) {
        const uint64_t next_id = field.next_id;
        // Emptied before each step, so cells found afterwards prove that this step painted.
        field.cells.clear();
        field.advance(frame_dt);
        if (!field.cells.empty()) paints.push_back(frame);
        // Ids move only when a piece is placed, so this detects a try because the emptied board
        // leaves room for it to succeed.
        if (field.next_id != next_id) tries.push_back(frame);
    }
    EXPECT_EQ(paints, (std::vector<int>{2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28}));
    EXPECT_EQ(tries, (std::vector<int>{14, 28}));
}

TEST(FieldSteps, TargetIsOnePiecePerCellsPerCluster) {
    Field field(1, Look::of(SceneId::season, Season::winter, 0));
    field.resize(49, 28);
    EXPECT_EQ(field.target(), 11u);
    // resize fills the board up to the target at once, without waiting for the steps to place
    // pieces one at a time.
    EXPECT_EQ(field.clusters.size(), 11u);
    // The first pieces start part-way through their rest.
    double total_age = 0;
    for (const Cluster& c : field.clusters) {
        EXPECT_LT(c.age, c.hold);
        total_age += c.age;
    }
    EXPECT_GT(total_age, 0.0);
    field.look.cells_per_cluster = 0;
    // Zero cells per cluster counts as one, which avoids dividing by zero: 49 * 28 / 1 = 1372.
    EXPECT_EQ(field.target(), 1372u);
    field.look.cells_per_cluster = 5000;
    // 1372 / 5000 rounds down to 0, and the target is raised to 1.
    EXPECT_EQ(field.target(), 1u);
}

// Without kinds nothing is placed and no id is used up; every cell breathes at its own base level.
TEST(FieldSteps, EmptyKindsOnlyIdle) {
    const Look look = Look::of(SceneId::drift, Season::winter, 0);
    ASSERT_TRUE(look.kinds.empty());
    Field field(8, look);
    field.resize(49, 28);
    for (int i = 0; i < 60 * 30; ++i)
        field.advance(frame_dt);
    EXPECT_TRUE(field.clusters.empty());
    EXPECT_EQ(field.next_id, 1u);
    ASSERT_EQ(field.cells.size(), 49u * 28u);
    for (size_t i = 0; i < field.cells.size(); ++i) {
        EXPECT_EQ(field.cells[i].motion.code, Motion::breathe);
        EXPECT_EQ(field.cells[i].level, field.base[i]);
    }
}

TEST(FieldSteps, RebuildsOnANewGridOrANewClearSet) {
    Field field(11, Look::of(SceneId::moon, Season::winter, 0));
    const auto clear = disc(49, 28, 30, 8, 5);
    // Given before the first resize, so the first build already knows which cells to dim and leave
    // free.
    field.keep_clear(49, 28, clear);
    field.resize(49, 28);
    // The first draws of the stream are the idle levels, dimmed to 30 % under the moon.
    SplitMix64 probe{11};
    const double lo = field.look.rest_level[0], hi = field.look.rest_level[1];
    for (size_t i = 0; i < field.base.size(); ++i) {
        // One draw per cell in index order, before anything is drawn for pieces. The comparison is
        // exact, so the narrowing to float must come before the dimming, as it does here.
        float expected = static_cast<float>((hi - lo) * probe.uniform() + lo);
        if (clear.count(static_cast<uint32_t>(i))) expected *= 0.3f;
        ASSERT_EQ(field.base[i], expected) << i;
    }
    for (int i = 0; i < 600; ++i)
        field.advance(frame_dt);

    // The same set again, in another order: nothing to rebuild.
    std::unordered_set<uint32_t> again(clear.begin(), clear.end());
    field.keep_clear(49, 28, again);
    std::vector<float> base = field.base;
    field.resize(49, 28);
    // A rebuild would draw new levels from further along the stream, so unchanged levels show that
    // none took place.
    EXPECT_EQ(field.base, base);

    // One cell more, at the same size: a fresh board, ids carrying on.
    const uint64_t next_id = field.next_id;
    // Cell 0 lies far outside the disc, so the set really grows by one.
    again.insert(0);
    field.keep_clear(49, 28, again);
    field.resize(49, 28);
    EXPECT_NE(field.base, base);
    EXPECT_TRUE(field.falling.empty());
    for (const Cluster& c : field.clusters)
        EXPECT_GE(c.id, next_id);

    // A grid of nothing: no cells, and steps do nothing.
    field.resize(0, 28);
    EXPECT_TRUE(field.cells.empty());
    EXPECT_TRUE(field.clusters.empty());
    const Field empty = field;
    field.advance(frame_dt);
    EXPECT_TRUE(same(field, empty));
}

TEST(FieldSteps, SameSeedSameSteps) {
    const Look look = Look::of(SceneId::season, Season::autumn, 0);
    // The third seed differs from the others in its last bit alone, which must be enough to give
    // another run.
    Field a(0xC0FFEE, look), b(0xC0FFEE, look), other(0xC0FFEF, look);
    const auto run = [](Field& f) {
        for (int i = 0; i < 60 * 40; ++i) {
            // After 1200 steps the grid shrinks, so a rebuild in mid-run is covered too.
            f.resize(i < 1200 ? 49 : 44, i < 1200 ? 28 : 27);
            // Every seventh step is longer, so repeatability is tested with uneven steps.
            f.advance(i % 7 == 0 ? 0.05 : frame_dt);
        }
    };
    run(a);
    run(b);
    run(other);
    EXPECT_TRUE(same(a, b));
    EXPECT_FALSE(same(a, other));
}

// A digest of what a run placed and drew, pinned so that a change in the order of the draws
// (which would change every scene a seed gives) cannot go unnoticed.
uint64_t digest(const Field& f) {
    uint64_t h = 0xCBF29CE484222325ull;
    // Each value is folded in before the multiplication, so the order of the values matters as
    // well as their content. Unsigned overflow simply wraps.
    const auto mix = [&](uint64_t v) { h = (h ^ v) * 0x100000001B3ull; };
    mix(f.rng.state);
    mix(f.next_id);
    for (const Cluster& c : f.clusters) {
        for (const uint32_t i : c.cells)
            mix(i);
        mix(c.id);
        mix(static_cast<uint64_t>(c.hold * 1e6));
        // 99 marks a piece without a body, so gaining or losing one changes the digest.
        mix(c.body ? *c.body : 99u);
        mix(c.tone);
    }
    for (const Falling& p : f.falling)
        mix(static_cast<uint64_t>((p.pos.y + 10) * 1e6));
    return h;
}

TEST(FieldSteps, StreamIsPinned) {
    Field field(2024, Look::of(SceneId::season, Season::spring, 0));
    field.resize(49, 28);
    // Taken right after the layout, so a mismatch here points at the building of the board, while
    // one only in the later digest points at the steps.
    EXPECT_EQ(digest(field), 1980146041755138898u);
    for (int i = 0; i < 60 * 30; ++i)
        field.advance(frame_dt);
    EXPECT_EQ(digest(field), 774307333810309144u);
}

// ---------------------------------------------------------------------------------------------
// Placing pieces.

TEST(FieldSpawn, KindsComeOutInProportionToTheirWeights) {
    Field field(21, Look::of(SceneId::season, Season::winter, 0));
    field.resize(49, 28);
    field.clusters.clear();
    std::map<uint8_t, double> counts;
    const int n = 4000;
    for (int i = 0; i < n; ++i) {
        // spawn returns the piece without adding it to the clusters, so the board stays empty and
        // crowding cannot skew the counts.
        const std::optional<Cluster> c = field.spawn();
        ASSERT_TRUE(c.has_value());
        counts[c->kind.value] += 1;
    }
    for (const KindWeight& k : field.look.kinds) {
        // The expected share is the weight over 2.48, so the divisor must change with the look's
        // weights. At 4000 draws the standard error is at most about 0.008, so the tolerance is
        // roughly three of them.
        EXPECT_NEAR(counts[k.kind.value] / n, k.weight / 2.48, 0.025) << int(k.kind.value);
    }
}

// With nothing to weigh, the choice runs through to the end of the list, so the order of the kinds
// decides the result.
TEST(FieldSpawn, AllZeroWeightsGiveTheLastKind) {
    Field field = quiet_field(20, 20);
    field.look.kinds = {{Kind::Line, 0}, {Kind::Ring, 0}, {Kind::Tee, 0}};
    for (int i = 0; i < 50; ++i) {
        const std::optional<Cluster> c = field.spawn();
        ASSERT_TRUE(c.has_value());
        EXPECT_EQ(c->kind, Kind::Tee);
    }
}

TEST(FieldSpawn, BodiesByChanceButNeverOnConstellations) {
    Field field = quiet_field(20, 20);
    field.look.kinds = {{Kind::Constellation, 1}, {Kind::Line, 1}};
    field.look.bodies = {6, 9};
    // At a chance of 1 every kind that may carry a body gets one, so a missing body can only come
    // from the kind.
    field.look.body_chance = 1;
    for (int i = 0; i < 200; ++i) {
        const std::optional<Cluster> c = field.spawn();
        ASSERT_TRUE(c.has_value());
        EXPECT_EQ(c->body.has_value(), c->kind != Kind::Constellation);
        if (c->body) {
            EXPECT_TRUE(*c->body == 6 || *c->body == 9);
            EXPECT_GE(c->size, 0.7f);
            EXPECT_LT(c->size, 1.1f);
        }
        EXPECT_GE(c->hold, 3.0);
        // Holds lie in the half-open range from 3 to 9 seconds, and tones run from 0 to 4.
        EXPECT_LT(c->hold, 9.0);
        EXPECT_LE(c->tone, 4);
    }
}

TEST(FieldSpawn, RingFillsASmallBoardWithoutPositionDraws) {
    Field field = quiet_field(3, 3);
    field.look.kinds = {{Kind::Ring, 1}};
    const SplitMix64 before = field.rng;
    const std::optional<Cluster> ring = field.spawn();
    ASSERT_TRUE(ring.has_value());
    // The ring takes every cell but the middle one, cell 4, so on a 3 by 3 board it has a single
    // possible place.
    EXPECT_EQ(ring->cells, (std::vector<uint32_t>{0, 1, 2, 3, 5, 6, 7, 8}));
    EXPECT_EQ(ring->id, 1u);
    EXPECT_EQ(field.next_id, 2u);
    // Kind, two to turn the ring, tone and hold: no draw for a position.
    SplitMix64 probe = before;
    for (int i = 0; i < 5; ++i)
        probe.draw();
    EXPECT_EQ(field.rng.state, probe.state);
}

TEST(FieldSpawn, FailedTriesMoveTheStreamButNotTheIds) {
    {
        SCOPED_TRACE("lines beside a piece");
        Field field = quiet_field(3, 3);
        field.look.kinds = {{Kind::Line, 1}};
        // Cell 4 is the middle of the board. The piece takes id 1, which is why next_id is moved
        // on to 2 by hand.
        field.clusters.push_back(Cluster{{4}, 1, 3, 0, 0, 0, std::nullopt, false, 0, Kind::Blob});
        field.next_id = 2;
        const uint64_t state = field.rng.state;
        // Every row and column of 3 touches the middle cell.
        EXPECT_FALSE(field.spawn().has_value());
        EXPECT_EQ(field.next_id, 2u);
        // Failed tries still use up draws, so a crowded board changes what later tries produce.
        EXPECT_NE(field.rng.state, state);
    }
    {
        SCOPED_TRACE("blobs that cannot grow");
        Field field = quiet_field(7, 7);
        field.look.kinds = {{Kind::Blob, 1}};
        // A chequerboard kept clear: every free cell has all four neighbours blocked.
        for (uint32_t i = 0; i < 49; ++i) {
            // Blocks the 24 cells whose column and row add up to an odd number, leaving 25 free
            // ones that touch only at corners.
            if ((i % 7 + i / 7) % 2) field.kept_clear.insert(i);
        }
        const uint64_t state = field.rng.state;
        EXPECT_FALSE(field.spawn().has_value());
        EXPECT_EQ(field.next_id, 1u);
        EXPECT_NE(field.rng.state, state);
    }
}

TEST(FieldSpawn, NothingUnderTheMoonNorBesideAPiece) {
    Field field = quiet_field(12, 12);
    field.look.kinds = {{Kind::Blob, 1}, {Kind::Line, 1}, {Kind::Diagonal, 1}};
    // Everything but the last two rows is kept clear.
    std::unordered_set<uint32_t> clear;
    // Ten rows of 12 make 120 cells, which leaves 120 to 143 free.
    for (uint32_t i = 0; i < 120; ++i)
        clear.insert(i);
    field.kept_clear = clear;
    for (int i = 0; i < 30; ++i) {
        // A try may find no room in the two free rows. Each success goes onto the board, so later
        // tries have to fit around it.
        if (std::optional<Cluster> c = field.spawn()) {
            for (const uint32_t cell : c->cells)
                EXPECT_GE(cell, 120u);
            field.clusters.push_back(*c);
        }
    }
    EXPECT_GE(field.clusters.size(), 2u);
}

TEST(FieldSpawn, CrowdedGroupsAreRefused) {
    // Two pieces fill the top and bottom rows of a 5-row board; a line fits only in the middle
    // row, within reach of both. At 29 columns the group holds at most 63 cells and is tested
    // as usual; at 31 it holds 65 or more and is refused, although no sign forms.
    for (const size_t cols : {29u, 31u}) {
        Field field = quiet_field(cols, 5);
        field.look.kinds = {{Kind::Line, 1}};
        Cluster top, bottom;
        for (uint32_t x = 0; x < cols; ++x) {
            top.cells.push_back(x);
            bottom.cells.push_back(static_cast<uint32_t>(x + 4 * cols));
        }
        top.id = 1;
        bottom.id = 2;
        field.clusters = {top, bottom};
        field.next_id = 3;
        const std::optional<Cluster> line = field.spawn();
        EXPECT_EQ(line.has_value(), cols == 29) << cols << " columns";
        if (line) {
            for (const uint32_t i : line->cells)
                EXPECT_EQ(i / cols, 2u);
        }
    }
}

}  // namespace
