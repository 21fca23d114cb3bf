// The board: its geometry, and the records a board scene hands to the wall every frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geom.h"

// What small movement a cell or a solid asks for; slots a code does not use stay zero.
struct Motion {
    enum Code : int32_t {
        still = 0,
        breathe = 1,
        shiver = 2,
        flicker = 3,
        throb = 4,
        circle = 5,
        shift = 6,
        place = 7
    };

    int32_t code = still;
    float p0 = 0, p1 = 0, p2 = 0;

    static Motion with_amount(int32_t code, float amount) { return Motion{code, amount, 0, 0}; }
    static Motion shifted(Vec2 offset) { return Motion{shift, offset.x, offset.y, 0}; }
    static Motion placed(float scale, Vec2 offset) { return Motion{place, scale, offset.x, offset.y}; }

    float amount() const { return p0; }
};

struct Cell {
    Motion motion;
    float level = 0;  // brightness asked for
    Rgb color;
};

// Cells marked with corner brackets.
struct Frame {
    std::vector<uint32_t> cells;
    Rgb color;
    bool linked = false;  // also join the cells with hairlines
};

// Cells drawn as one animated body.
struct Solid {
    std::vector<uint32_t> cells;
    Motion motion;
    uint64_t id = 0;
    Vec2 shift;  // cells, from the centre of its cells to the body's centre
    float seed = 0;
    float size = 1;
    float level = 0;
    Rgb color;
    uint8_t body = 0;
};

// What a board scene exposes to the wall; the scene replaces these whole when it repaints.
struct Board {
    size_t cols = 0, rows = 0;
    std::vector<Cell> cells;  // cols x rows once painted; empty before
    std::vector<Frame> frames;
    std::vector<Solid> solids;
};

// The grid for a drawable of w x h points and a look's cell scale, with its pitch and origin.
struct Geometry {
    size_t cols = 0, rows = 0;
    float pitch = 0;
    Vec2 origin;

    static Geometry of(float w, float h, double cell_scale);
    // The same drawable with a grid already known.
    static Geometry with_grid(float w, float h, size_t cols, size_t rows);

    // Undisplaced centre of the cell at a grid index, in points.
    Vec2 center(size_t index) const {
        const size_t col = cols ? index % cols : 0;
        const size_t row = cols ? index / cols : 0;
        return {origin.x + (static_cast<float>(col) + 0.5f) * pitch,
                origin.y + (static_cast<float>(row) + 0.5f) * pitch};
    }
};
