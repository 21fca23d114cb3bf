// The sprite shader as it was before its vertex stage learned to tighten quads
// (tests/full_quad_sprite.wgsl, embedded by the build): every sprite shades its whole quad. Kept so
// that a test can hold today's pictures against it.
#pragma once

inline const char full_quad_shader_text[] = {
#include "full_quad_sprite.wgsl.inc"
    '\0'};
