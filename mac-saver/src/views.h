// The plug-in's portable core: every view's show and GPU objects in one table behind one mutex, and
// what a view does when it is made, drawn and released. It knows the host only through `ViewHost`,
// so it builds and is tested on any system; the Objective-C glue answers `ViewHost` for a real view.
#pragma once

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

// A view's GPU drawing once set up: its Gfx. Behind this, tests can draw without a GPU.
class Drawing {
  public:
    virtual ~Drawing() = default;
    // The configured pixel size.
    virtual uint32_t width() const = 0;
    virtual uint32_t height() const = 0;
    virtual void resize(uint32_t width, uint32_t height) = 0;
    // True when the frame was presented.
    virtual bool draw(const Show& show, float scale) = 0;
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
    // Where the window lies on the desktop, in points: which screen a full-screen view covers.
    virtual Rect window_frame(void* window) = 0;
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

// What the host made a view for, told by its size in points: hosts misreport isPreview (every view
// on 10.15, some on 26) and make ghost views of no size (26).
enum class Role {
    unsized,      // no area yet: nothing is set up and nothing ends for it
    preview,      // at most 400 x 300: the settings' preview, which outlives the saver's end
    full_screen,  // anything larger: a screen of the saver
};
Role role_of(double width, double height);

struct ViewState {
    Show show;
    std::unique_ptr<Drawing> gfx;  // absent until a frame could set it up
    std::optional<int64_t> last_frame;  // monotonic nanoseconds
    bool gpu_failed = false;  // set-up failed once: never tried again, nothing drawn

    uint64_t order = 0;        // views made later have larger numbers
    double width = 0, height = 0;  // the size in points, as last seen
    std::optional<ViewHost::Rect> screen;  // a full-screen view's window frame, as last drawn
    bool stopped = false;      // the host is done with it: nothing drawn until it is started again

    explicit ViewState(uint64_t seed) : show(seed) {}
};

// A view's seed: the wall clock in nanoseconds since the epoch (wrapping; 1 before the epoch) XOR
// the view's address rotated left by 17, so views made at once on several screens differ.
uint64_t view_seed(const std::timespec& wall, uintptr_t address);

// Points times scale, to the nearest whole pixel (halves away from zero), saturated to 32 bits.
uint32_t pixels(double points, double scale);

// A new view of that size in points: a fresh state under its identity (replacing and releasing one
// already there).
void add_view(const void* view, uint64_t seed, double width = 0, double height = 0);

// One frame of a view: skipped without a window, at a zero pixel size, without state, or while the
// view is stopped. A full-screen view that a newer one on the same screen has replaced stops; one
// that draws stops the older ones on its screen. The GPU is set up on the first frame that can (a
// failure leaves the view blank for good); then the show advances and is drawn, all under the
// table's mutex.
void animate(const void* view, ViewHost& host);

// The host is done with the view (it stopped it, took it out of its window, or the Mac is going to
// sleep): no frame is drawn until it is started again, and its GPU objects are released (outside
// the mutex). The show stays, and goes on from where it was.
void stop_view(const void* view);
// The host starts the view (again); once the saver is ending, nothing starts.
void start_view(const void* view);

// The saver's will-stop notice. When the process holds a full-screen view, every view stops for
// good, and the answer is true the first time: the caller ends the process a little later. A
// process of previews alone goes on as it was.
bool will_stop();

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
