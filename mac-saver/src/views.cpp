#include "views.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "frame_step.h"

namespace saver {

namespace {

struct Views {
    std::mutex mutex;
    std::unordered_map<const void*, std::unique_ptr<ViewState>> states;
    uint64_t made = 0;    // views made so far: the next one's order
    bool ending = false;  // the will-stop notice came to a saver: nothing draws any more
    bool end_told = false;
};

// GPU objects taken from stopped views, released once the table's mutex is let go: tearing down a
// device waits for the GPU, and other views' frames need not wait with it.
using Released = std::vector<std::unique_ptr<Drawing>>;

void stop(ViewState& state, Released& released) {
    state.stopped = true;
    state.last_frame.reset();  // started again, the show goes on by 0 s first
    if (state.gfx) released.push_back(std::move(state.gfx));
}

int64_t now_nanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool overlap(const ViewHost::Rect& a, const ViewHost::Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Never destroyed: the will-stop notification ends the process while views may still be drawing on
// the host's threads, and no view is to be released on the way out.
Views& views() {
    static Views* table = new Views;
    return *table;
}

class GfxDrawing : public Drawing {
  public:
    explicit GfxDrawing(Gfx gfx) : gfx_(std::move(gfx)) {}
    uint32_t width() const override { return gfx_.width(); }
    uint32_t height() const override { return gfx_.height(); }
    void resize(uint32_t width, uint32_t height) override { gfx_.resize(width, height); }
    bool draw(const Show& show, float scale) override { return gfx_.draw(show, scale); }

  private:
    Gfx gfx_;
};

MadeDrawing set_up_gpu(ViewHost& host, double scale, uint32_t width, uint32_t height) {
    void* layer = host.layer();
    if (!layer) return std::string("no layer");
    host.set_contents_scale(layer, scale);
    gpu::Instance instance = gpu::make_instance();
    if (!instance) return std::string("the GPU library can't be started");
    auto surface = host.surface(instance.get(), layer);
    if (auto* message = std::get_if<std::string>(&surface)) return std::move(*message);
    return host.drawing(std::move(instance), std::get<gpu::Surface>(std::move(surface)), width, height);
}

}  // namespace

MadeDrawing gfx_drawing(gpu::Instance instance, gpu::Surface surface, uint32_t width, uint32_t height) {
    auto made = Gfx::create(std::move(instance), std::move(surface), width, height);
    if (auto* message = std::get_if<std::string>(&made)) return std::move(*message);
    return std::unique_ptr<Drawing>(std::make_unique<GfxDrawing>(std::get<Gfx>(std::move(made))));
}

uint64_t view_seed(const std::timespec& wall, uintptr_t address) {
    uint64_t nanos = 1;
    if (wall.tv_sec >= 0) {
        nanos = static_cast<uint64_t>(wall.tv_sec) * 1000000000u + static_cast<uint64_t>(wall.tv_nsec);
    }
    const uint64_t a = address;
    return nanos ^ ((a << 17) | (a >> 47));
}

Role role_of(double width, double height) {
    if (!(width > 0) || !(height > 0)) return Role::unsized;
    if (width <= 400 && height <= 300) return Role::preview;
    return Role::full_screen;
}

uint32_t pixels(double points, double scale) {
    const double v = std::round(points * scale);
    if (!(v > 0)) return 0;  // NaN too
    if (v >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

void add_view(const void* view, uint64_t seed, double width, double height) {
    auto state = std::make_unique<ViewState>(seed);
    state->width = width;
    state->height = height;
    Views& table = views();
    std::unique_ptr<ViewState> replaced;
    {
        std::lock_guard<std::mutex> lock(table.mutex);
        state->order = table.made++;
        replaced = std::exchange(table.states[view], std::move(state));
    }
}

void animate(const void* view, ViewHost& host) {
    Released released;  // declared first: released after the lock below is let go
    void* window = host.window();
    if (!window) return;
    const ViewHost::Rect bounds = host.bounds();
    const double scale = host.backing_scale(window);
    const uint32_t width = pixels(bounds.width, scale);
    const uint32_t height = pixels(bounds.height, scale);
    if (width == 0 || height == 0) return;
    const bool full_screen = role_of(bounds.width, bounds.height) == Role::full_screen;
    std::optional<ViewHost::Rect> screen;
    if (full_screen) screen = host.window_frame(window);

    Views& table = views();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.states.find(view);
    if (found == table.states.end()) return;
    ViewState& state = *found->second;
    state.width = bounds.width;
    state.height = bounds.height;
    if (table.ending || state.stopped) return;

    if (full_screen) {
        // At most one full-screen view draws on a screen: the newest. Hosts from macOS 14 on make
        // new views at every activation and never stop or release the old ones.
        state.screen = screen;
        for (auto& [other_view, other] : table.states) {
            if (other_view == view || !other->screen || role_of(other->width, other->height) != Role::full_screen ||
                !overlap(*other->screen, *screen)) {
                continue;
            }
            if (other->order > state.order) {
                stop(state, released);
                return;
            }
            if (!other->stopped) stop(*other, released);
        }
    }

    if (!state.gfx) {
        if (state.gpu_failed) return;
        auto made = set_up_gpu(host, scale, width, height);
        if (std::holds_alternative<std::string>(made)) {
            // The plug-in reports nothing: the view stays blank.
            state.gpu_failed = true;
            return;
        }
        state.gfx = std::get<std::unique_ptr<Drawing>>(std::move(made));
    }
    Drawing& gfx = *state.gfx;
    if (width != gfx.width() || height != gfx.height()) gfx.resize(width, height);

    // Whether the frame was presented does not matter here: a skipped one is simply not seen.
    step_frame(state.show, state.last_frame, now_nanoseconds(), gfx.width(), gfx.height(), static_cast<float>(scale),
               [&gfx](const Show& show, float s) { return gfx.draw(show, s); });
}

void stop_view(const void* view) {
    Released released;
    Views& table = views();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.states.find(view);
    if (found != table.states.end()) stop(*found->second, released);
}

void start_view(const void* view) {
    Views& table = views();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.states.find(view);
    if (found != table.states.end() && !table.ending) found->second->stopped = false;
}

bool will_stop() {
    Released released;
    Views& table = views();
    std::lock_guard<std::mutex> lock(table.mutex);
    bool saver = false;
    for (const auto& entry : table.states)
        saver = saver || role_of(entry.second->width, entry.second->height) == Role::full_screen;
    if (!saver) return false;
    table.ending = true;
    for (auto& entry : table.states)
        stop(*entry.second, released);
    return !std::exchange(table.end_told, true);
}

void remove_view(const void* view) {
    std::unique_ptr<ViewState> taken;
    {
        Views& table = views();
        std::lock_guard<std::mutex> lock(table.mutex);
        auto found = table.states.find(view);
        if (found == table.states.end()) return;
        taken = std::move(found->second);
        table.states.erase(found);
    }
    taken.reset();  // the show and the GPU objects, outside the mutex
}

bool inspect_view(const void* view, const std::function<void(const ViewState&)>& look) {
    Views& table = views();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.states.find(view);
    if (found == table.states.end()) return false;
    look(*found->second);
    return true;
}

ViewFacts view_facts(const void* view) {
    ViewFacts facts;
    facts.present = inspect_view(view, [&facts](const ViewState& state) {
        facts.has_gfx = state.gfx != nullptr;
        facts.gpu_failed = state.gpu_failed;
        if (state.gfx) {
            facts.width = state.gfx->width();
            facts.height = state.gfx->height();
        }
        facts.clock = state.show.current().clock;
    });
    return facts;
}

}  // namespace saver
