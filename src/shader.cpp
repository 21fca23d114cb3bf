#include "shader.h"

namespace {
// src/sprite.wgsl, as the build embeds it.
const char text[] = {
#include "sprite.wgsl.inc"
    '\0'};
}  // namespace

const char* const shader_text = text;
