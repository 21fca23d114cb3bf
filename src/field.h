// The field: the board scene. Every cell idles at a brightness of its own; pieces appear, rest,
// and either clear or lock, light up in a frame and fall off the bottom of the board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "board.h"
#include "kinds.h"
#include "look.h"
#include "rng.h"

// A piece resting on the board.
struct Cluster {
    std::vector<uint32_t> cells;  // grid indices, ascending
    uint64_t id = 0;              // handed on to its solid and to its falling piece
    double hold = 0;              // seconds of rest before it clears or locks, in [3, 9)
    double age = 0;
    float seed = 0;  // body seed, with a body only
    float size = 0;  // body size factor, with a body only
    std::optional<uint8_t> body;
    bool armed = false;  // locked: it will fall
    uint8_t tone = 0;    // 0 shiver, 1 flicker, 2 throb, 3 circle, 4 still
    Kind kind;
};

// Two f64 components in cells: x right, y down.
struct Offset {
    double x = 0, y = 0;
    friend bool operator==(Offset a, Offset b) { return a.x == b.x && a.y == b.y; }
};

// A piece falling off the board.
struct Falling {
    std::vector<Point> cells;  // board coordinates at the moment it fell
    uint64_t id = 0;
    Offset pos;       // displacement since it fell
    Offset velocity;  // cells per second
    double age = 0;
    float seed = 0, size = 0;
    std::optional<uint8_t> body;
};

struct Field : Board {
    Look look;
    std::vector<Cluster> clusters;  // oldest first
    std::vector<Falling> falling;   // oldest first
    std::vector<float> base;        // idle brightness per grid cell
    std::unordered_set<uint32_t> kept_clear;
    double spawn_clock = 0;  // since a piece was last tried
    double paint_clock = 0;  // since the last paint
    uint64_t next_id = 1;
    SplitMix64 rng;
    bool dirty = true;  // the next resize rebuilds even at the same size

    Field(uint64_t seed, Look look);

    // The cells to keep free under the moon, for the grid about to be passed to resize. A change
    // rebuilds the board at the next resize.
    void keep_clear(size_t cols, size_t rows, const std::unordered_set<uint32_t>& cells);
    void resize(size_t cols, size_t rows);
    void advance(double dt);
    // Places one new piece, or gives up after 40 tries. Advances rng, and next_id on success.
    std::optional<Cluster> spawn();

    // The number of pieces the board aims at.
    size_t target() const;
    // Rebuilds cells, frames and solids from the pieces.
    void paint();

  private:
    // Working storage of spawn, kept so that placing a piece allocates next to nothing: a flag per
    // grid cell for the occupied set (a direct-address set of grid indices) and the pieces' cells.
    std::vector<uint8_t> blocked_;
    std::vector<Shape> pieces_;
};
