/*
 * C-linkage wrappers that pass tests' calls on to the saver's surface factory, view table and GPU
 * error count, keeping no state themselves.
 */
#include "test_hooks.h"

#include "views.h"

extern "C" void norvy_saver_set_surface_factory(NorvySurfaceFactory factory) { saver::surface_factory.store(factory); }

// For a view without state, `out` is still overwritten, with zeros, because ViewFacts starts
// zeroed.
extern "C" int norvy_saver_view_facts(const void* view, NorvyViewFacts* out) {
    const saver::ViewFacts facts = saver::view_facts(view);
    out->present = facts.present;
    out->has_gfx = facts.has_gfx;
    out->gpu_failed = facts.gpu_failed;
    out->width = facts.width;
    out->height = facts.height;
    out->clock = facts.clock;
    return facts.present;
}

extern "C" uint64_t norvy_saver_gpu_errors(void) { return gpu::gpu_error_count(); }
