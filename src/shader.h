// The one WGSL program that draws every sprite (src/sprite.wgsl): vertex stage "vs" builds each quad
// from the instance record, fragment stage "fs" shades it by kind (flat looks, bodies and the moon).
#pragma once

extern const char* const shader_text;
