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

    const Look& look() const { return field.look; }
};

// Grid indices whose cell centres lie within the moon's clear circle.
std::unordered_set<uint32_t> cells_under_moon(const Geometry& grid, Vec2 moon, float w, float h);
