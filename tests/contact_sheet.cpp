// Writes one PNG that shows every sprite look side by side, for people to look at:
//   row 1: the kind codes 0 to 10 in order (backdrop, halo, dot body, dot body with its highlight,
//          plain, glass lines over grey, body (orb), hairline, low light, moon, soft light);
//   row 2: the ten bodies 0 to 9 (orb, globe, polar, orbit, ring, veil, twist, helix, candy,
//          halftone), then the globe silvered by a moon to its upper right;
//   row 3: the moon at clocks 0 and 120 s, a copper moon, a moon over grey at half opacity, and the
//          bodies again at a later clock.
// Usage: contact_sheet out.png
#include <cstdio>
#include <vector>

#include "headless.h"
#include "sprite.h"

namespace {

constexpr float cell = 128;

Vec2 centre(int column, int row) {
    return {cell * (static_cast<float>(column) + 0.5f), cell * (static_cast<float>(row) + 0.5f)};
}

Instance make(SpriteKind kind, Vec2 c, Vec2 half, Vec4 color, Vec4 params = {}, Vec4 kind_yzw = {}) {
    return Instance{c, half, color, params, {code(kind), kind_yzw.y, kind_yzw.z, kind_yzw.w}};
}

Instance body(int number, Vec2 c, float t, Vec4 toward = {0, 1, 0, 0}) {
    const float half = cell / 2 - 4;
    return make(SpriteKind::Body, c, {half, half}, {0.85f, 0.9f, 1.0f, 1.0f},
                {toward.x, toward.y, toward.z, 2.0f / (2 * half)}, {0, static_cast<float>(number), 0.37f, t});
}

Instance moon(Vec2 c, float clock, Vec4 tint) {
    const float radius = cell / 2 - 8;
    return make(SpriteKind::Moon, c, {radius + 1, radius + 1}, tint, {1.5f / radius, clock, radius, 0});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: contact_sheet out.png\n");
        return 2;
    }
    const Vec4 warm{1.0f, 0.78f, 0.42f, 1.0f};
    const Vec4 grey{0.35f, 0.35f, 0.38f, 1.0f};
    const Vec2 fill{cell / 2 - 4, cell / 2 - 4};
    std::vector<Instance> list;

    list.push_back(make(SpriteKind::Backdrop, centre(0, 0), fill, warm, {cell / 2 - 4, 0, 0, 0}));
    list.push_back(make(SpriteKind::Halo, centre(1, 0), fill, warm, {24, 8, 0, 0}));
    list.push_back(make(SpriteKind::DotBody, centre(2, 0), fill, warm, {36, 10, 0, 0}));
    list.push_back(make(SpriteKind::DotBody, centre(3, 0), fill, warm, {36, 10, 0, 0}));
    list.push_back(make(SpriteKind::Highlight, centre(3, 0), fill, {1, 1, 1, 1}, {36, 10, 0, 0}));
    list.push_back(make(SpriteKind::Plain, centre(4, 0), {40, 28}, warm));
    list.push_back(make(SpriteKind::Plain, centre(5, 0), fill, grey));
    list.push_back(make(SpriteKind::CrtGlass, centre(5, 0), fill, {}, {1, 0, 2000, 3}));
    list.push_back(body(0, centre(6, 0), 1.0f));
    list.push_back(make(SpriteKind::Hairline, centre(7, 0), fill, warm, {-50, 40, 50, -40}, {0, 2.5f, 1, 0}));
    list.push_back(make(SpriteKind::LowLight, centre(8, 0), fill, warm));
    list.push_back(moon(centre(9, 0), 0, {0.95f, 0.93f, 0.86f, 1}));
    list.push_back(make(SpriteKind::SoftLight, centre(10, 0), fill, warm));

    for (int number = 0; number <= 9; ++number)
        list.push_back(body(number, centre(number, 1), 2.0f));
    list.push_back(body(1, centre(10, 1), 2.0f, {0.7071f, 0.7071f, 1, 0}));

    list.push_back(moon(centre(0, 2), 0, {0.95f, 0.93f, 0.86f, 1}));
    list.push_back(moon(centre(1, 2), 120, {0.95f, 0.93f, 0.86f, 1}));
    list.push_back(moon(centre(2, 2), 30, {0.85f, 0.42f, 0.22f, 1}));
    list.push_back(make(SpriteKind::Plain, centre(3, 2), fill, grey));
    list.push_back(moon(centre(3, 2), 60, {0.95f, 0.93f, 0.86f, 0.5f}));
    for (int number = 0; number <= 6; ++number)
        list.push_back(body(number + 3, centre(number + 4, 2), 9.0f));

    const uint32_t width = static_cast<uint32_t>(cell) * 11, height = static_cast<uint32_t>(cell) * 3;
    if (auto failed = snapshot(argv[1], width, height, list)) {
        std::fprintf(stderr, "contact_sheet: %s\n", failed->c_str());
        return 1;
    }
    return 0;
}
