// One sprite as the GPU receives it, and the per-frame uniform. These bytes are uploaded
// unchanged, so the layout is a binary format shared with the shader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geom.h"

struct Instance {
    Vec2 center;  // pixels, y down, origin top-left of the target
    Vec2 half;    // half width and height in pixels
    Vec4 color;   // straight (not premultiplied) rgba, display values
    Vec4 params;  // meaning depends on the kind
    Vec4 kind;    // x: the kind code; y, z, w: per-kind values
};

static_assert(sizeof(Instance) == 64, "Instance is sixteen packed floats");
static_assert(offsetof(Instance, center) == 0);
static_assert(offsetof(Instance, half) == 8);
static_assert(offsetof(Instance, color) == 16);
static_assert(offsetof(Instance, params) == 32);
static_assert(offsetof(Instance, kind) == 48);

struct Globals {
    Vec2 screen;  // render-target size in pixels
    Vec2 pad;     // always zero
};

static_assert(sizeof(Globals) == 16, "Globals is one 16-byte uniform");

// The sprite kind codes the shader understands; any other code draws as Plain.
enum class SpriteKind : uint32_t {
    Backdrop = 0,
    Halo = 1,
    DotBody = 2,
    Highlight = 3,
    Plain = 4,
    CrtGlass = 5,
    Body = 6,
    Hairline = 7,
    LowLight = 8,
    Moon = 9,
    SoftLight = 10,
};

// The kind code as the float the shader reads in kind.x.
constexpr float code(SpriteKind k) { return static_cast<float>(static_cast<uint32_t>(k)); }
