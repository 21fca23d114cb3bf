// Entry points for tests only, compiled into a test build of the library and never into the
// bundle that ships: a host without Metal layers (the tests') supplies surfaces, and reads a
// view's state and the GPU errors the library has seen.
#pragma once

#include <stdint.h>

#include "lib.h"

extern "C" {

// Sets saver::surface_factory.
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

// How many errors the GPU library has reported in this process (the plug-in reports none itself).
__attribute__((visibility("default"))) uint64_t norvy_saver_gpu_errors(void);
}
