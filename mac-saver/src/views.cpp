#include "views.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace saver {

namespace {

struct Views {
    std::mutex mutex;
    std::unordered_map<const void*, std::unique_ptr<ViewState>> states;
};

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
    // Whether a frame was presented does not matter here: a skipped one is simply not seen.
    void draw(const Show& show, float scale) override { gfx_.draw(show, scale); }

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

uint32_t pixels(double points, double scale) {
    const double v = std::round(points * scale);
    if (!(v > 0)) return 0;  // NaN too
    if (v >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

double seconds_since(const std::optional<Clock::time_point>& last, Clock::time_point now) {
    if (!last || *last > now) return 0;
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *last).count();
    return static_cast<double>(nanos / 1000000000) + static_cast<double>(nanos % 1000000000) / 1e9;
}

void add_view(const void* view, uint64_t seed) {
    Views& table = views();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.states[view] = std::make_unique<ViewState>(seed);
}

void animate(const void* view, ViewHost& host) {
    void* window = host.window();
    if (!window) return;
    const ViewHost::Rect bounds = host.bounds();
    const double scale = host.backing_scale(window);
    const uint32_t width = pixels(bounds.width, scale);
    const uint32_t height = pixels(bounds.height, scale);
    if (width == 0 || height == 0) return;

    Views& table = views();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.states.find(view);
    if (found == table.states.end()) return;
    ViewState& state = *found->second;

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

    const Clock::time_point now = Clock::now();
    const double dt = seconds_since(state.last_frame, now);
    state.last_frame = now;

    const float s = static_cast<float>(scale);
    state.show.advance(dt, static_cast<float>(gfx.width()) / s, static_cast<float>(gfx.height()) / s);
    gfx.draw(state.show, s);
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
