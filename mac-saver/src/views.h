// The plug-in's portable core: every view's show and GPU objects in one table behind one mutex, and
// what a view does when it is made, drawn and released. It knows the host only through `ViewHost`,
// so it builds and is tested on any system; the Objective-C glue answers `ViewHost` for a real view.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "gfx.h"
#include "show.h"
#include "webgpu.h"

namespace saver {

using Clock = std::chrono::steady_clock;

// A view's GPU drawing once set up: its Gfx. Behind this, tests can draw without a GPU.
class Drawing {
  public:
    virtual ~Drawing() = default;
    // The configured pixel size.
    virtual uint32_t width() const = 0;
    virtual uint32_t height() const = 0;
    virtual void resize(uint32_t width, uint32_t height) = 0;
    virtual void draw(const Show& show, float scale) = 0;
};

using MadeDrawing = std::variant<std::unique_ptr<Drawing>, std::string>;

// Gfx::create behind `Drawing`.
MadeDrawing gfx_drawing(gpu::Instance instance, gpu::Surface surface, uint32_t width, uint32_t height);

// What a view's host gives, asked in the order one frame needs it.
class ViewHost {
  public:
    struct Rect {
        double x = 0, y = 0, width = 0, height = 0;
    };

    virtual ~ViewHost() = default;
    // The view's window, or nothing while it is in none.
    virtual void* window() = 0;
    virtual Rect bounds() = 0;
    // Pixels per point of the window's display.
    virtual double backing_scale(void* window) = 0;
    // The layer the view draws into, or nothing.
    virtual void* layer() = 0;
    virtual void set_contents_scale(void* layer, double scale) = 0;
    // A presentation surface drawing into the layer, or why there is none.
    virtual std::variant<gpu::Surface, std::string> surface(WGPUInstance instance, void* layer) = 0;
    // The drawing on that surface: a Gfx.
    virtual MadeDrawing drawing(gpu::Instance instance, gpu::Surface surface, uint32_t width, uint32_t height) {
        return gfx_drawing(std::move(instance), std::move(surface), width, height);
    }
};

struct ViewState {
    Show show;
    std::unique_ptr<Drawing> gfx;  // absent until a frame could set it up
    std::optional<Clock::time_point> last_frame;
    bool gpu_failed = false;  // set-up failed once: never tried again, nothing drawn

    explicit ViewState(uint64_t seed) : show(seed) {}
};

// A view's seed: the wall clock in nanoseconds since the epoch (wrapping; 1 before the epoch) XOR
// the view's address rotated left by 17, so views made at once on several screens differ.
uint64_t view_seed(const std::timespec& wall, uintptr_t address);

// Points times scale, to the nearest whole pixel (halves away from zero), saturated to 32 bits.
uint32_t pixels(double points, double scale);

// Seconds from `last` to `now`; 0 without a last frame or when it lies after now.
double seconds_since(const std::optional<Clock::time_point>& last, Clock::time_point now);

// A new view: a fresh state under its identity (replacing and releasing one already there).
void add_view(const void* view, uint64_t seed);

// One frame of a view: skipped without a window, at a zero pixel size or without state; the GPU is
// set up on the first frame that can (a failure leaves the view blank for good); then the show
// advances and is drawn, all under the table's mutex.
void animate(const void* view, ViewHost& host);

// The view's state leaves the table; it is released after the mutex is let go.
void remove_view(const void* view);

// Shows the view's state, under the mutex, to `look`; false when the view has none.
bool inspect_view(const void* view, const std::function<void(const ViewState&)>& look);

// What a view's state holds, read under the mutex (for tests).
struct ViewFacts {
    bool present = false;
    bool has_gfx = false;
    bool gpu_failed = false;
    uint32_t width = 0, height = 0;  // configured pixel size when there is a Gfx
    double clock = 0;                // the show's current scene clock
};
ViewFacts view_facts(const void* view);

}  // namespace saver
