// What the Objective-C glue shares with the test-only entry points (test_hooks.h): where a view's
// surface comes from. Nothing here is exported from the library.
#pragma once

#include <atomic>

#include "webgpu.h"

extern "C" {
// Makes a surface for a view's layer; null when it cannot.
typedef WGPUSurface (*NorvySurfaceFactory)(WGPUInstance instance, void* layer);
}

namespace saver {

// Replaces the Metal-layer surfaces of views set up from now on; null (as in the shipped bundle,
// where nothing sets it) keeps them.
extern std::atomic<NorvySurfaceFactory> surface_factory;

}  // namespace saver
