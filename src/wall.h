// The wall: the dots that show a board, the bodies of its solids and the brackets of its frames.
// It smooths whatever the board asks for into what is shown, so the picture never jumps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "board.h"
#include "geom.h"
#include "rng.h"
#include "sprite.h"

// The shown state of one cell.
struct Dot {
    std::optional<Rgb> pending;  // a colour waiting until the dot has faded
    double next_flicker = 0;     // wall clock time of the next flicker draw
    Vec2 held_offset;            // cell pitches, kept from a shift or a place
    Vec2 offset;                 // cell pitches, drawn this frame
    float level = 0;
    Rgb color;
    float gain = 1;  // flicker multiplier on the level
    float phase = 0;
    float held_scale = 1;  // kept from a place
    float scale = 1;
};

// The shown state of one solid, kept by its id.
struct Lit {
    // Copied from the solid every frame it is present.
    std::vector<uint32_t> cells;
    Motion motion;
    uint64_t id = 0;
    Vec2 shift;  // cells
    float seed = 0;
    float size = 1;
    float target = 0;  // the level the solid asks for
    Rgb color;
    uint8_t body = 0;
    // The wall's own.
    double next_flicker = 0;
    Vec2 drift;  // cells, drawn this frame
    float level = 0;
    float gain = 1;
    float phase = 0;
    float scale = 1;
    bool seen = false;  // its solid is in this frame's board
};

struct Wall {
    std::vector<Dot> dots;  // row-major, one per cell of the grid below
    // Ordered by id, so that lits draw their random numbers in the same order on every run.
    std::map<uint64_t, Lit> lits;
    size_t cols = 0, rows = 0;
    double clock = 0;
    std::array<double, 2> glow_phase{};  // radians
    SplitMix64 rng;
    std::optional<Vec2> moon;  // points; set by the stage while its sky shows a moon
    float unlit_alpha = 0;     // opacity of a dark dot's body

    Wall(uint64_t seed, float dot_shade);

    // One display frame towards the board's current state.
    void update(const Board& field, double dt);

    // The scene's sprites for one frame: backdrop glow, the sky's sprites, dots, bodies, frames.
    // w, h in points; scale in pixels per point.
    std::vector<Instance> instances(const Board& field, Rgb glow, std::vector<Instance> sky, bool dots_on, float w,
                                    float h, float scale) const;
    // The same sprites appended to a list the caller owns, so that a frame can be built in one list.
    void append_instances(std::vector<Instance>& out, const Board& field, Rgb glow, const std::vector<Instance>& sky,
                          bool dots_on, float w, float h, float scale) const;
    // The room one frame of this wall needs, with that many sky sprites.
    size_t capacity_for(size_t sky_sprites) const { return 3 * dots.size() + sky_sprites + 16; }

  private:
    // Working storage for drawing, kept between frames so that drawing allocates only its list.
    struct Scratch {
        std::vector<uint64_t> enlarged;  // sort keys of the dots drawn enlarged
        std::vector<Vec2> points;        // centres of a linked frame's cells
        std::vector<uint32_t> tree;      // those points in the order the spanning tree gained them
        std::vector<uint8_t> joined;     // whether each point is in the tree yet
    };
    mutable Scratch scratch_;
};
