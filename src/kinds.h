// Piece shapes, and the test that keeps any piece or group of pieces from reading as a sign.
// Every function is pure but for the caller's random stream, whose draws are made in a fixed
// order: two fields from one seed must stay identical.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "look.h"
#include "rng.h"

// A cell position: x to the right (columns), y downward (rows).
struct Point {
    int32_t x = 0, y = 0;

    friend bool operator==(Point a, Point b) { return a.x == b.x && a.y == b.y; }
    friend bool operator!=(Point a, Point b) { return !(a == b); }
    friend bool operator<(Point a, Point b) { return a.x != b.x ? a.x < b.x : a.y < b.y; }
};

using Shape = std::vector<Point>;

// The ready shape of a kind, turned and maybe mirrored, never a sign; none for Blob, which the
// field grows on the board itself (and then no draw is made).
std::optional<Shape> shape(Kind kind, SplitMix64& rng);

// The shape after 0 to 3 quarter turns and maybe a mirror, normalised. Always two draws.
Shape turned(Shape cells, SplitMix64& rng);

// Up to n loose points in a 4 x 4 box, touching at most corner to corner, in the order made.
Shape constellation(size_t n, SplitMix64& rng);

// Looks the same after a quarter turn but not in a mirror.
bool is_pinwheel(const Shape& cells);

// A pinwheel, a pinwheel but for one cell more or less, a plus, a diagonal cross or a heart.
// Only the cells' relative positions matter.
bool is_symbol(const Shape& cells);

// Smallest x and y moved to 0, sorted by x then y.
Shape normalised(Shape cells);
