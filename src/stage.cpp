/*
 * Steps one scene and turns it into sprites. A step moves the sky first, since the moon's place
 * decides which cells the field keeps clear, then the field, and last the wall, which follows the
 * field's new cells. Drawing hands the sky's sprites to the wall, which layers them between
 * backdrop and dots.
 */
#include "stage.h"

#include <algorithm>
#include <cmath>

namespace {

std::optional<Sky> sky_for(uint64_t seed, const Look& look) {
    if (!look.sky) return std::nullopt;
    return Sky(seed, *look.sky);
}

}  // namespace

Stage::Stage(uint64_t seed, const Look& look)
    : field(seed, look), wall(seed, look.dot_shade), sky(sky_for(seed, look)) {}

std::unordered_set<uint32_t> cells_under_moon(const Geometry& grid, Vec2 moon, float w, float h) {
    std::unordered_set<uint32_t> cells;
    // A 1000 x 600 drawable gives 600 * 0.13 * 0.85 = 66.3 points.
    const float radius = std::min(w, h) * 0.13f * 0.85f;
    const size_t count = grid.cols * grid.rows;
    for (size_t i = 0; i < count; ++i) {
        const Vec2 c = grid.center(i);
        if (std::hypot(c.x - moon.x, c.y - moon.y) < radius) cells.insert(static_cast<uint32_t>(i));
    }
    return cells;
}

void Stage::advance(double dt, float w, float h) {
    clock += dt;
    const Geometry grid = Geometry::of(w, h, field.look.cell_scale);

    if (sky) {
        sky->advance(dt, w, h);
        if (const std::optional<Vec2> moon = sky->moon_center()) {
            // The field rebuilds its board when the clear set changes, so it is told only when the
            // moon has moved (which every change of size does).
            if (!wall.moon || *wall.moon != *moon) {
                // Doubles as the position last told to the field and the point the wall silvers
                // its solids toward.
                wall.moon = *moon;
                field.keep_clear(grid.cols, grid.rows, cells_under_moon(grid, *moon, w, h));
            }
        } else {
            wall.moon.reset();
        }
    }

    field.resize(grid.cols, grid.rows);
    field.advance(dt);
    wall.update(field, dt);
}

std::vector<Instance> Stage::sprites(float w, float h, float scale) const {
    std::vector<Instance> list;
    list.reserve(capacity());
    append_sprites(list, w, h, scale);
    return list;
}

void Stage::append_sprites(std::vector<Instance>& out, float w, float h, float scale) const {
    if (sky) {
        sky->instances_into(sky_sprites_, scale);
    } else {
        sky_sprites_.clear();
    }
    wall.append_instances(out, field, field.look.glow, sky_sprites_, field.look.dots_on, w, h, scale);
}

// The 16 leaves room for sky sprites besides stars; needing more only makes the vector grow.
size_t Stage::capacity() const { return wall.capacity_for(sky ? sky->stars.size() + 16 : 0); }
