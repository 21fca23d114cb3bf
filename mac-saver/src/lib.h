// The library's own C entry points beside the Objective-C class it registers. The screen-saver host
// uses none of them; they let a host without Metal layers (the tests) supply surfaces, and read a
// view's state.
#pragma once

#include <stdint.h>

#include "webgpu.h"

extern "C" {

// Makes a surface for a view's layer; null when it cannot.
typedef WGPUSurface (*NorvySurfaceFactory)(WGPUInstance instance, void* layer);

// Replaces the Metal-layer surfaces of views set up from now on; null restores them.
__attribute__((visibility("default"))) void norvy_saver_set_surface_factory(NorvySurfaceFactory factory);

typedef struct NorvyViewFacts {
    int present;
    int has_gfx;
    int gpu_failed;
    uint32_t width, height;
    double clock;
} NorvyViewFacts;

// Fills `out` with the state of the view at that address; nonzero when it has one.
__attribute__((visibility("default"))) int norvy_saver_view_facts(const void* view, NorvyViewFacts* out);
}
