// One scene on screen: its field, the wall that shows it and, for some scenes, the sky behind.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "field.h"
#include "look.h"
#include "sky.h"
#include "sprite.h"
#include "wall.h"

struct Stage {
    Field field;  // keeps the scene's look
    Wall wall;
    std::optional<Sky> sky;
    double clock = 0;  // seconds since the stage was made

    Stage(uint64_t seed, const Look& look);

    // dt already clamped by the show; w, h the drawable in points.
    void advance(double dt, float w, float h);

    // The scene's sprites for one frame: the sky's handed to the wall's.
    std::vector<Instance> sprites(float w, float h, float scale) const;
    // The same, appended to a list the caller owns.
    void append_sprites(std::vector<Instance>& out, float w, float h, float scale) const;
    // The room one frame of this scene needs.
    size_t capacity() const;

    const Look& look() const { return field.look; }

  private:
    // The sky's sprites of the frame being drawn, kept so that drawing does not allocate them anew.
    mutable std::vector<Instance> sky_sprites_;
};

// Grid indices whose cell centres lie within the moon's clear circle.
std::unordered_set<uint32_t> cells_under_moon(const Geometry& grid, Vec2 moon, float w, float h);
