/*
 * Builds the starting shapes of pieces and recognises cell patterns that look like signs. shape()
 * draws a base form, passes it through turned() and tries again while is_symbol() accepts the
 * result as a sign. The symmetry tests rest on normalised(): two shapes count as equal when their
 * shifted and sorted lists match, so position and cell order drop out. All randomness comes from
 * the caller's generator, so adding, dropping or reordering a draw changes every later result from
 * the same seed.
 */
#include "kinds.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

// A shape can be made again this often before the plain line stands in.
constexpr int shape_tries = 40;
// Tries at placing one more constellation point.
constexpr int point_tries = 200;

// With y downward this turns clockwise on screen: (1, 0) goes to (0, 1). Coordinates may become
// negative, so results are normalised before they are compared or returned.
Point quarter_turn(Point p) { return {-p.y, p.x}; }
Point mirror(Point p) { return {-p.x, p.y}; }
Point transpose(Point p) { return {p.y, p.x}; }

template <typename F>
Shape mapped(const Shape& cells, F f) {
    Shape out;
    out.reserve(cells.size());
    for (const Point p : cells)
        out.push_back(f(p));
    return out;
}

// Blob would fall into the default branch and come out as a constellation; shape() returns before
// calling this for it.
Shape base_shape(Kind kind, SplitMix64& rng) {
    switch (kind.value) {
        case Kind::Line.value: {
            const auto n = static_cast<int32_t>(3 + rng.below(3));
            Shape line;
            for (int32_t x = 0; x < n; ++x)
                line.push_back({x, 0});
            return line;
        }
        case Kind::Tee.value:
            return {{0, 0}, {1, 0}, {2, 0}, {1, 1}};
        case Kind::Diagonal.value: {
            const auto n = static_cast<int32_t>(3 + rng.bit());
            Shape diagonal;
            for (int32_t i = 0; i < n; ++i)
                diagonal.push_back({i, i});
            return diagonal;
        }
        case Kind::Ring.value:
            return {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
        default:
            return constellation(3 + rng.bit(), rng);
    }
}

// Sorted copy for membership tests; duplicates stay, as they do in the input.
struct Members {
    // Sorted with Point's own order, which binary_search relies on in has().
    Shape sorted;
    explicit Members(const Shape& cells) : sorted(cells) { std::sort(sorted.begin(), sorted.end()); }
    bool has(Point p) const { return std::binary_search(sorted.begin(), sorted.end(), p); }
};

// Two lobes over a row of three over a point, in its four turns.
std::array<Shape, 4> make_hearts() {
    std::array<Shape, 4> hearts;
    Shape heart{{0, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {1, 2}};
    for (Shape& h : hearts) {
        // Each slot takes the current turn before the next one is made. The working copy may drift
        // to negative coordinates, since only the stored copy is shifted back.
        h = normalised(heart);
        heart = mapped(heart, quarter_turn);
    }
    return hearts;
}

// Lays each heart cell h over each cell c and looks up the other cells at the same offset. With c
// = (5, 5) and h = (0, 0), the heart's (1, 2) is sought at (6, 7). Extra cells around a heart do
// not hide it.
bool holds_heart(const Shape& cells, const Members& members) {
    static const std::array<Shape, 4> hearts = make_hearts();
    for (const Shape& heart : hearts) {
        for (const Point c : cells) {
            for (const Point h : heart) {
                const bool all = std::all_of(heart.begin(), heart.end(), [&](Point k) {
                    return members.has({c.x - h.x + k.x, c.y - h.y + k.y});
                });
                if (all) return true;
            }
        }
    }
    return false;
}

}  // namespace

// Each rejected try has already used its draws, so the stream's position afterwards depends on how
// many tries were needed.
std::optional<Shape> shape(Kind kind, SplitMix64& rng) {
    if (kind == Kind::Blob) return std::nullopt;
    for (int i = 0; i < shape_tries; ++i) {
        Shape t = turned(base_shape(kind, rng), rng);
        if (!is_symbol(t)) return t;
    }
    return Shape{{0, 0}, {1, 0}, {2, 0}};
}

Shape turned(Shape cells, SplitMix64& rng) {
    const uint64_t quarters = rng.draw() & 3u;
    for (uint64_t q = 0; q < quarters; ++q) {
        for (Point& p : cells)
            p = quarter_turn(p);
    }
    // Drawn whatever the number of turns, so the stream advances equally for every outcome.
    if (rng.uniform() < 0.5) {
        for (Point& p : cells)
            p = mirror(p);
    }
    return normalised(std::move(cells));
}

Shape constellation(size_t n, SplitMix64& rng) {
    // Both bits are drawn before the test for n == 0, so an empty request moves the stream on too.
    const auto x = static_cast<int32_t>(rng.bit());
    const auto y = static_cast<int32_t>(rng.bit());
    if (n == 0) return {};
    Shape points{{x, y}};
    // Gives up after point_tries, so the result can hold fewer than n points. Every try makes its
    // three draws before anything can reject it.
    for (int i = 0; i < point_tries && points.size() < n; ++i) {
        const Point base = points[rng.below(points.size())];
        const auto dx = static_cast<int32_t>(rng.below(5)) - 2;
        const auto dy = static_cast<int32_t>(rng.below(5)) - 2;
        const Point c{base.x + dx, base.y + dy};
        if (c.x < 0 || c.x > 3 || c.y < 0 || c.y > 3) continue;
        // Corner to corner is fine; side by side would read as a solid piece.
        const bool crowded = std::any_of(points.begin(), points.end(), [&](Point p) {
            // Distance 0 is the same cell again and 1 a side neighbour; a diagonal neighbour has 1
            // + 1 = 2 and is allowed.
            const int32_t d = std::abs(p.x - c.x) + std::abs(p.y - c.y);
            return d <= 1;
        });
        if (!crowded) points.push_back(c);
    }
    return points;
}

// For example (1, 0), (3, 1), (2, 3), (0, 2) turns into itself within its 4 x 4 box, while its
// mirror image has (2, 0) in the top row instead of (1, 0), so it is a pinwheel.
bool is_pinwheel(const Shape& cells) {
    if (cells.size() < 4) return false;
    // A quarter turn swaps width and height, so only a square box can match itself; this
    // settles most calls from is_symbol without sorting.
    const auto [min_x, max_x] =
        std::minmax_element(cells.begin(), cells.end(), [](Point a, Point b) { return a.x < b.x; });
    const auto [min_y, max_y] =
        std::minmax_element(cells.begin(), cells.end(), [](Point a, Point b) { return a.y < b.y; });
    if (max_x->x - min_x->x != max_y->y - min_y->y) return false;

    const Shape n = normalised(cells);
    if (normalised(mapped(cells, quarter_turn)) != n) return false;
    // Solid squares and rings also survive a quarter turn, but they equal their mirror image and
    // so are let through.
    if (normalised(mapped(cells, mirror)) == n) return false;
    if (normalised(mapped(cells, transpose)) == n) return false;
    return true;
}

bool is_symbol(const Shape& cells) {
    if (cells.empty()) return false;
    if (is_pinwheel(cells)) return true;

    // Removing a cell must leave at least the four that is_pinwheel() asks for.
    if (cells.size() >= 5) {
        for (size_t i = 0; i < cells.size(); ++i) {
            Shape without = cells;
            without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
            if (is_pinwheel(without)) return true;
        }
    }

    const Members members(cells);
    Shape with = cells;
    // A spare last slot, overwritten by each candidate below, so the shape is copied once and not
    // for every added cell.
    with.push_back({});
    for (const Point c : cells) {
        for (int32_t dy = -1; dy <= 1; ++dy) {
            for (int32_t dx = -1; dx <= 1; ++dx) {
                const Point p{c.x + dx, c.y + dy};
                if (members.has(p)) continue;
                with.back() = p;
                if (is_pinwheel(with)) return true;
            }
        }
        // The centre c is itself a cell here, so four arms around an empty middle do not count as
        // a plus; the same goes for the cross.
        const bool plus = members.has({c.x - 1, c.y}) && members.has({c.x + 1, c.y}) && members.has({c.x, c.y - 1}) &&
                          members.has({c.x, c.y + 1});
        if (plus) return true;
        const bool cross = members.has({c.x - 1, c.y - 1}) && members.has({c.x + 1, c.y - 1}) &&
                           members.has({c.x - 1, c.y + 1}) && members.has({c.x + 1, c.y + 1});
        if (cross) return true;
    }

    return holds_heart(cells, members);
}

Shape normalised(Shape cells) {
    if (cells.empty()) return cells;
    int32_t min_x = cells[0].x, min_y = cells[0].y;
    for (const Point p : cells) {
        min_x = std::min(min_x, p.x);
        min_y = std::min(min_y, p.y);
    }
    for (Point& p : cells)
        p = {p.x - min_x, p.y - min_y};
    // Sorting makes vector equality independent of the order in which cells were added or turned.
    std::sort(cells.begin(), cells.end());
    return cells;
}
