// The Wayland shell, on libwayland-client: the saver's surfaces over every output and the ordinary
// window. No Wayland program can grab the keyboard; the saver's surfaces are instead on the
// compositor's overlay layer (wlr-layer-shell), over everything, anchored to every edge and taking
// the keyboard exclusively, so that no key reaches another program while they are up. Each draws at
// its output's scale and only when the compositor asks for a frame: nothing while it is hidden.
// A compositor without the layer shell gets full-screen toplevels, one per output.
//
// The GPU library as built has no Wayland surfaces: each frame is drawn off screen and handed to
// the compositor in shared memory, as the software driver's own presentation does.
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop_shell.h"
#include "display.h"
#include "headless.h"
#include "fractional-scale-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
// (The protocol names a parameter "namespace".)
#define namespace name_space
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace
#include "xdg-decoration-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

// A frame asked for and not given this long after: the compositor shows the surface nowhere (its
// output is off, or it is covered), and it draws nothing until the compositor asks again.
constexpr int64_t unseen_after = 500'000'000;

// The configure that gives a new surface its size comes within a round trip or two; one that never
// comes is a compositor that won't show it.
constexpr int configure_round_trips = 20;

[[noreturn]] void connection_lost() {
    if (!claim_the_end()) await_the_end();
    if (stop_requested()) _exit(0);
    write_error_line("norvy-saver: the connection to the Wayland compositor was lost\n");
    _exit(1);
}

// A picture in shared memory the compositor reads from until it releases it.
struct ShmBuffer {
    wl_buffer* buffer = nullptr;
    uint8_t* data = nullptr;
    size_t bytes = 0;
    PixelSize size;
    bool busy = false;   // the compositor has it
    bool stale = false;  // of a size no longer drawn: goes when released

    ~ShmBuffer() {
        if (buffer) wl_buffer_destroy(buffer);
        if (data) munmap(data, bytes);
    }
};

// Rows of RGBA, `stride` bytes apart, into a buffer of XRGB8888 without padding (a little-endian
// word: blue, green, red, then the unused byte).
void copy_as_xrgb(const uint8_t* pixels, uint32_t stride, PixelSize size, uint8_t* out) {
    for (uint32_t y = 0; y < size.height; ++y) {
        const uint8_t* in = pixels + size_t{y} * stride;
        for (uint32_t x = 0; x < size.width; ++x, in += 4, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = 0xff;
        }
    }
}

// Draws a window's frames off screen and shows them through shared memory, pictures taking turns
// (three at most); a frame for which the compositor still holds them all is skipped.
class ShmCanvas final : public Canvas {
  public:
    ShmCanvas(Headless gpu, wl_shm* shm, wl_surface* surface, PixelSize size)
        : gpu_(std::move(gpu)),
          renderer_(gpu_.device.get(), picture_format),
          shm_(shm),
          surface_(surface),
          max_side_(max_texture_size(gpu_)) {
        resize(size);
    }

    bool draw(const Show& show, float scale) override {
        ShmBuffer* free = nullptr;
        for (auto& b : buffers_) {
            if (!b->busy && !b->stale) free = b.get();
        }
        if (!free && live_buffers() < 3) free = new_buffer();
        // Made again only when the size changes; a size the device can't read back draws nothing.
        if (!readback_ && !check_size(gpu_, size_.width, size_.height, true))
            readback_.emplace(gpu_, size_.width, size_.height);
        const float w = static_cast<float>(size_.width), h = static_cast<float>(size_.height);
        bool drawn = false;
        if (free && readback_) {
            const PixelSize size = size_;
            uint8_t* into = free->data;
            auto failed = readback_->render(gpu_, renderer_, show.sprites(w / scale, h / scale, scale),
                                            [&](const uint8_t* pixels, uint32_t stride) {
                                                copy_as_xrgb(pixels, stride, size, into);
                                            });
            drawn = !failed;
            // A read-back that failed may have left its buffer mid-way: the next frame makes another.
            if (failed) readback_.reset();
        }
        if (!drawn) {
            // Skipped; the frame asked for with it still goes to the compositor, or the window
            // would wait for it for good.
            wl_surface_commit(surface_);
            return false;
        }
        wl_surface_attach(surface_, free->buffer, 0, 0);
        wl_surface_damage_buffer(surface_, 0, 0, static_cast<int32_t>(size_.width), static_cast<int32_t>(size_.height));
        wl_surface_commit(surface_);
        free->busy = true;
        return true;
    }

    void resize(PixelSize size) override {
        if (!size.width || !size.height) return;
        size.width = std::min(size.width, max_side_);
        size.height = std::min(size.height, max_side_);
        if (size == size_) return;
        size_ = size;
        readback_.reset();
        for (auto it = buffers_.begin(); it != buffers_.end();) {
            if ((*it)->busy) {
                (*it)->stale = true;
                ++it;
            } else {
                it = buffers_.erase(it);
            }
        }
    }

    PixelSize size() const override { return size_; }
    bool lost() const override { return false; }

    void released(ShmBuffer* buffer) {
        buffer->busy = false;
        if (buffer->stale) {
            buffers_.erase(std::find_if(buffers_.begin(), buffers_.end(), [&](const auto& b) { return b.get() == buffer; }));
        }
    }

  private:
    size_t live_buffers() const {
        return static_cast<size_t>(std::count_if(buffers_.begin(), buffers_.end(), [](const auto& b) { return !b->stale; }));
    }

    ShmBuffer* new_buffer() {
        const size_t stride = size_t{size_.width} * 4;
        auto b = std::make_unique<ShmBuffer>();
        b->bytes = stride * size_.height;
        b->size = size_;
        const int fd = memfd_create("norvy-frame", MFD_CLOEXEC);
        if (fd < 0) return nullptr;
        if (ftruncate(fd, static_cast<off_t>(b->bytes)) != 0) {
            close(fd);
            return nullptr;
        }
        void* data = mmap(nullptr, b->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED) {
            close(fd);
            return nullptr;
        }
        b->data = static_cast<uint8_t*>(data);
        wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<int32_t>(b->bytes));
        b->buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<int32_t>(size_.width), static_cast<int32_t>(size_.height),
                                              static_cast<int32_t>(stride), WL_SHM_FORMAT_XRGB8888);
        wl_shm_pool_destroy(pool);
        close(fd);
        wl_buffer_add_listener(b->buffer, &buffer_events, this);
        buffers_.push_back(std::move(b));
        return buffers_.back().get();
    }

    ShmBuffer* find(wl_buffer* buffer) {
        for (auto& b : buffers_) {
            if (b->buffer == buffer) return b.get();
        }
        return nullptr;
    }

    static constexpr wl_buffer_listener buffer_events = {
        [](void* data, wl_buffer* buffer) {
            auto* canvas = static_cast<ShmCanvas*>(data);
            if (ShmBuffer* b = canvas->find(buffer)) canvas->released(b);
        },
    };

    Headless gpu_;
    Renderer renderer_;
    wl_shm* shm_;
    wl_surface* surface_;
    uint32_t max_side_;
    PixelSize size_;
    std::optional<Readback> readback_;
    std::vector<std::unique_ptr<ShmBuffer>> buffers_;
};

class WaylandShell;

struct Output {
    WaylandShell* shell = nullptr;
    uint32_t name = 0;  // the global's: stays while the output does
    wl_output* output = nullptr;
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;  // the current mode, in pixels
    int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
    int32_t refresh = 0;  // mHz
    int32_t scale = 1;
    bool done = false;
};

// One surface of ours and its role (a layer surface, or a toplevel), heap-held so that the
// listeners can keep pointing at it.
struct Surface {
    WaylandShell* shell = nullptr;
    WindowId id = 0;
    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    xdg_surface* xdg = nullptr;
    xdg_toplevel* toplevel = nullptr;
    zxdg_toplevel_decoration_v1* decoration = nullptr;
    wp_viewport* viewport = nullptr;
    wp_fractional_scale_v1* fractional = nullptr;
    uint32_t output = 0;  // the output covered, by its global's name; 0: none
    bool saver = false;
    bool hide_pointer = false;
    bool configured = false;
    bool closed = false;
    // Logical size, as the compositor gave it (or asked for, for the window before it says).
    uint32_t width = 0, height = 0;
    uint32_t pending_width = 0, pending_height = 0;
    int32_t buffer_scale = 1;   // the integer scale the buffer is drawn at
    uint32_t preferred = 0;     // the fractional scale offered, in 120ths; 0: none
    std::vector<uint32_t> entered;  // outputs the window is on
    wl_callback* frame = nullptr;   // the frame asked for with the last picture
    int64_t frame_asked_at = 0;
    bool redraw_held = false;       // a redraw waits for that frame

    double scale() const { return preferred ? preferred / 120.0 : static_cast<double>(buffer_scale); }
    PixelSize pixels() const {
        const double s = scale();
        return {static_cast<uint32_t>(std::lround(width * s)), static_cast<uint32_t>(std::lround(height * s))};
    }
    bool unseen(int64_t now) const { return frame && now - frame_asked_at > unseen_after; }
};

struct WaylandWindow {
    std::unique_ptr<Surface> s;
};

class WaylandShell final : public DesktopShell<WaylandWindow> {
  public:
    explicit WaylandShell(wl_display* display) : display_(display) {}

    // The globals, and the outputs as they are; a message when something the shell needs is missing.
    std::optional<std::string> start() {
        registry_ = wl_display_get_registry(display_);
        wl_registry_add_listener(registry_, &registry_events, this);
        // The globals, then what each output says of itself.
        if (wl_display_roundtrip(display_) < 0 || wl_display_roundtrip(display_) < 0) connection_lost();
        if (!compositor_) return std::string("the Wayland compositor offers no surfaces");
        if (!layer_shell_ && !wm_base_) return std::string("the Wayland compositor offers no way to show a window");
        keyboard_context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        find_monitors();
        return std::nullopt;
    }

    ~WaylandShell() override {
        for (auto& [id, e] : windows_)
            close_native(e.native);
        windows_.clear();
        release_keyboard();
        if (pointer_) wl_pointer_destroy(pointer_);
        if (touch_) wl_touch_destroy(touch_);
        if (keyboard_context_) xkb_context_unref(keyboard_context_);
        for (auto& o : outputs_)
            wl_output_destroy(o->output);
        if (seat_) wl_seat_destroy(seat_);
        if (decorations_) zxdg_decoration_manager_v1_destroy(decorations_);
        if (fractional_) wp_fractional_scale_manager_v1_destroy(fractional_);
        if (viewporter_) wp_viewporter_destroy(viewporter_);
        if (layer_shell_) zwlr_layer_shell_v1_destroy(layer_shell_);
        if (wm_base_) xdg_wm_base_destroy(wm_base_);
        if (compositor_) wl_compositor_destroy(compositor_);
        if (shm_) wl_shm_destroy(shm_);
        if (registry_) wl_registry_destroy(registry_);
        wl_display_flush(display_);
        wl_display_disconnect(display_);
    }

    void show_pointer(WindowId id, bool visible) override {
        auto found = windows_.find(id);
        if (found == windows_.end()) return;
        found->second.native.s->hide_pointer = !visible;
    }

    // Wayland tells a client where the pointer is only once it enters one of its surfaces.
    std::optional<std::pair<double, double>> pointer_position() override { return std::nullopt; }

    PixelSize inner_size(WindowId id) override {
        auto found = windows_.find(id);
        return found == windows_.end() ? PixelSize{} : found->second.native.s->pixels();
    }

    double scale_factor(WindowId id) override {
        auto found = windows_.find(id);
        return found == windows_.end() ? 1.0 : found->second.native.s->scale();
    }

    std::variant<std::unique_ptr<Canvas>, std::string> make_canvas(WindowId id, PixelSize size) override {
        auto found = windows_.find(id);
        if (found == windows_.end()) return std::string("the window is gone");
        if (!shm_) return std::string("the Wayland compositor offers no shared memory for pictures");
        auto gpu = headless();
        if (auto* message = std::get_if<std::string>(&gpu)) return *message;
        return std::unique_ptr<Canvas>(
            new ShmCanvas(std::move(std::get<Headless>(gpu)), shm_, found->second.native.s->surface, size));
    }

    // ---- What the compositor says (the listeners' side) ----

    void global(wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
        const std::string what = interface;
        auto bind = [&](const wl_interface* type, uint32_t highest) {
            return wl_registry_bind(registry, name, type, std::min(version, highest));
        };
        if (what == wl_shm_interface.name) {
            shm_ = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
        } else if (what == wl_compositor_interface.name) {
            compositor_ = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
        } else if (what == wl_seat_interface.name && !seat_) {
            seat_ = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
            wl_seat_add_listener(seat_, &seat_events, this);
        } else if (what == wl_output_interface.name) {
            auto o = std::make_unique<Output>();
            o->shell = this;
            o->name = name;
            o->output = static_cast<wl_output*>(bind(&wl_output_interface, 2));
            wl_output_add_listener(o->output, &output_events, o.get());
            outputs_.push_back(std::move(o));
        } else if (what == zwlr_layer_shell_v1_interface.name) {
            layer_shell_ = static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, 1));
        } else if (what == xdg_wm_base_interface.name) {
            wm_base_ = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 1));
            xdg_wm_base_add_listener(wm_base_, &wm_base_events, this);
        } else if (what == zxdg_decoration_manager_v1_interface.name) {
            decorations_ = static_cast<zxdg_decoration_manager_v1*>(bind(&zxdg_decoration_manager_v1_interface, 1));
        } else if (what == wp_viewporter_interface.name) {
            viewporter_ = static_cast<wp_viewporter*>(bind(&wp_viewporter_interface, 1));
        } else if (what == wp_fractional_scale_manager_v1_interface.name) {
            fractional_ =
                static_cast<wp_fractional_scale_manager_v1*>(bind(&wp_fractional_scale_manager_v1_interface, 1));
        }
    }

    void global_gone(uint32_t name) {
        auto found = std::find_if(outputs_.begin(), outputs_.end(), [&](const auto& o) { return o->name == name; });
        if (found == outputs_.end()) return;
        wl_output_destroy((*found)->output);
        outputs_.erase(found);
        monitors_changed_ = true;
    }

    void output_done(Output* o) {
        o->done = true;
        monitors_changed_ = true;
        // A window's scale follows its outputs'.
        for (auto& [id, e] : windows_) {
            Surface& s = *e.native.s;
            if (s.output == o->name || std::count(s.entered.begin(), s.entered.end(), o->name)) rescale(s);
        }
    }

    void configured(Surface& s, uint32_t width, uint32_t height) {
        // A side the compositor leaves to us: the asked-for size (or the last one).
        if (width) s.pending_width = width;
        if (height) s.pending_height = height;
        apply_size(s);
    }

    void closed(Surface& s) {
        if (s.toplevel) {
            s.closed = true;
            deliver(s.id, {WindowEvent::CloseRequested{}});
            return;
        }
        // The compositor took the saver's surface off (its output went away): it waits for the
        // output it is given next.
        withdraw(s);
    }

    // The surface's layer goes, and with it its picture and its place: it can then be given a layer
    // on another output, as one made while there was none.
    void withdraw(Surface& s) {
        if (s.layer) {
            wl_surface_attach(s.surface, nullptr, 0, 0);
            wl_surface_commit(s.surface);
            zwlr_layer_surface_v1_destroy(s.layer);
            s.layer = nullptr;
        }
        if (s.frame) wl_callback_destroy(s.frame);
        s.frame = nullptr;
        s.redraw_held = false;
        s.configured = false;
        s.output = 0;
    }

    void frame_done(Surface& s) {
        if (s.frame) wl_callback_destroy(s.frame);
        s.frame = nullptr;
        if (std::exchange(s.redraw_held, false)) request_redraw(s.id);
    }

    void entered(Surface& s, wl_output* output, bool in) {
        Output* o = output_of(output);
        if (!o) return;
        auto at = std::find(s.entered.begin(), s.entered.end(), o->name);
        if (in && at == s.entered.end()) s.entered.push_back(o->name);
        if (!in && at != s.entered.end()) s.entered.erase(at);
        rescale(s);
    }

    void preferred_scale(Surface& s, uint32_t scale) {
        s.preferred = scale;
        rescale(s);
    }

    void seat_capabilities(uint32_t caps) {
        const bool keyboard = caps & WL_SEAT_CAPABILITY_KEYBOARD, pointer = caps & WL_SEAT_CAPABILITY_POINTER,
                   touch = caps & WL_SEAT_CAPABILITY_TOUCH;
        if (keyboard && !keyboard_) {
            keyboard_ = wl_seat_get_keyboard(seat_);
            wl_keyboard_add_listener(keyboard_, &keyboard_events, this);
        } else if (!keyboard && keyboard_) {
            release_keyboard();
        }
        if (pointer && !pointer_) {
            pointer_ = wl_seat_get_pointer(seat_);
            wl_pointer_add_listener(pointer_, &pointer_events, this);
        } else if (!pointer && pointer_) {
            wl_pointer_destroy(pointer_);
            pointer_ = nullptr;
        }
        if (touch && !touch_) {
            touch_ = wl_seat_get_touch(seat_);
            wl_touch_add_listener(touch_, &touch_events, this);
        } else if (!touch && touch_) {
            wl_touch_destroy(touch_);
            touch_ = nullptr;
        }
    }

    void keymap(uint32_t format, int fd, uint32_t size) {
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && keyboard_context_) {
            void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (text != MAP_FAILED) {
                xkb_keymap* map = xkb_keymap_new_from_string(keyboard_context_, static_cast<const char*>(text),
                                                             XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
                munmap(text, size);
                if (map) {
                    if (keyboard_state_) xkb_state_unref(keyboard_state_);
                    if (keymap_) xkb_keymap_unref(keymap_);
                    keymap_ = map;
                    keyboard_state_ = xkb_state_new(map);
                }
            }
        }
        close(fd);
    }

    void keyboard_focus(wl_surface* surface) { keyboard_focus_ = window_of(surface); }

    void key(uint32_t key, uint32_t state) {
        // Presses only: the release of the key that started the saver (Enter in a terminal) comes
        // to the saver's surface once it has the keyboard.
        if (state != WL_KEYBOARD_KEY_STATE_PRESSED) return;
        const xkb_keysym_t sym = keyboard_state_ ? xkb_state_key_get_one_sym(keyboard_state_, key + 8) : XKB_KEY_NoSymbol;
        WindowId id = keyboard_focus_ ? keyboard_focus_ : first_saver_window();
        deliver(id, {WindowEvent::Key{sym == XKB_KEY_Escape, false}});
    }

    void modifiers(uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group) {
        if (keyboard_state_) xkb_state_update_mask(keyboard_state_, depressed, latched, locked, 0, 0, group);
    }

    void pointer_entered(uint32_t serial, wl_surface* surface, double x, double y) {
        pointer_focus_ = window_of(surface);
        auto found = windows_.find(pointer_focus_);
        if (found == windows_.end()) return;
        // Hidden over the saver; the window keeps the compositor's own pointer.
        if (found->second.native.s->hide_pointer) wl_pointer_set_cursor(pointer_, serial, nullptr, 0, 0);
        pointer_moved(x, y);
    }

    void pointer_left() { pointer_focus_ = 0; }

    void pointer_moved(double x, double y) {
        auto found = windows_.find(pointer_focus_);
        if (found == windows_.end()) return;
        const Surface& s = *found->second.native.s;
        // Physical pixels on the desktop: the output's place, and the surface's scale within it.
        const Output* o = output_named(s.output);
        const double scale = s.scale();
        deliver(pointer_focus_,
                {WindowEvent::PointerMoved{(o ? o->x : 0) * scale + x * scale, (o ? o->y : 0) * scale + y * scale}});
    }

    void pointer_input(bool wheel) {
        const WindowId id = pointer_focus_ ? pointer_focus_ : first_saver_window();
        if (wheel) {
            deliver(id, {WindowEvent::Wheel{}});
        } else {
            deliver(id, {WindowEvent::Button{}});
        }
    }

    void touched(wl_surface* surface) {
        const WindowId id = window_of(surface);
        deliver(id ? id : first_saver_window(), {WindowEvent::Touch{}});
    }

    void ping(uint32_t serial) { xdg_wm_base_pong(wm_base_, serial); }

  protected:
    std::vector<MonitorArea> monitors_now() override {
        std::vector<MonitorArea> areas;
        for (const auto& o : outputs_) {
            if (!o->done || o->width <= 0 || o->height <= 0) continue;
            const bool turned = o->transform % 2 == 1;  // 90 and 270 degrees, flipped or not
            MonitorArea area;
            area.key = o->name;
            area.x = o->x;
            area.y = o->y;
            area.width = static_cast<uint32_t>(turned ? o->height : o->width);
            area.height = static_cast<uint32_t>(turned ? o->width : o->height);
            area.refresh = o->refresh / 1000.0;
            areas.push_back(area);
        }
        return areas;
    }

    // No output at all: a surface without a role waits, drawing nothing, until one comes.
    std::optional<MonitorArea> whole_desktop() override { return MonitorArea{}; }

    std::variant<WaylandWindow, std::string> open_window(WindowId& id, const WindowRequest& request,
                                                         const std::optional<MonitorArea>& area) override {
        if (request.kind == WindowRequest::Kind::Foreign)
            return std::string("drawing inside another program's window takes an X display");
        WaylandWindow w;
        w.s = std::make_unique<Surface>();
        Surface& s = *w.s;
        s.shell = this;
        s.id = id;
        s.surface = wl_compositor_create_surface(compositor_);
        wl_surface_add_listener(s.surface, &surface_events, &s);
        if (fractional_ && viewporter_) {
            s.viewport = wp_viewporter_get_viewport(viewporter_, s.surface);
            s.fractional = wp_fractional_scale_manager_v1_get_fractional_scale(fractional_, s.surface);
            wp_fractional_scale_v1_add_listener(s.fractional, &fractional_events, &s);
        }
        if (request.kind == WindowRequest::Kind::FullScreen) {
            s.saver = true;
            if (area && area->key) {
                s.output = static_cast<uint32_t>(area->key);
                give_role(s);
            }
        } else {
            s.pending_width = request.width;
            s.pending_height = request.height;
            make_toplevel(s, request.title, nullptr);
        }
        if (s.layer || s.toplevel) {
            if (auto refused = await_configure(s)) {
                close_native(w);
                return *refused;
            }
        } else {
            // Waiting: a size for the GPU's surface until an output gives the real one.
            s.width = s.height = 1;
        }
        return w;
    }

    void close_native(WaylandWindow& w) override {
        if (!w.s) return;
        Surface& s = *w.s;
        if (s.frame) wl_callback_destroy(s.frame);
        if (s.decoration) zxdg_toplevel_decoration_v1_destroy(s.decoration);
        if (s.toplevel) xdg_toplevel_destroy(s.toplevel);
        if (s.xdg) xdg_surface_destroy(s.xdg);
        if (s.layer) zwlr_layer_surface_v1_destroy(s.layer);
        if (s.fractional) wp_fractional_scale_v1_destroy(s.fractional);
        if (s.viewport) wp_viewport_destroy(s.viewport);
        wl_surface_destroy(s.surface);
        wl_display_flush(display_);
        if (keyboard_focus_ == s.id) keyboard_focus_ = 0;
        if (pointer_focus_ == s.id) pointer_focus_ = 0;
        w.s.reset();
    }

    // An output that came to a waiting surface: it covers that output from now on. (An output that
    // only moved or changed its mode needs nothing: the compositor sends the new size.)
    void place(Entry& e) override {
        Surface& s = *e.native.s;
        if (!e.area || !e.area->key || s.output == e.area->key || s.toplevel) return;
        // Still on the output that went, if the compositor hasn't said so yet.
        withdraw(s);
        s.output = static_cast<uint32_t>(e.area->key);
        // Its size comes with the configure; until then it can't be seen.
        give_role(s);
    }

    // The layer surface's exclusive keyboard is the only hold on input Wayland has; it is taken as
    // each saver surface is made.
    std::optional<std::string> grab_input(Entry&) override { return std::nullopt; }

    bool can_be_seen(const Entry& e) override {
        const Surface& s = *e.native.s;
        return s.configured && !s.closed && (s.layer || s.toplevel) && !s.unseen(monotonic_nanoseconds());
    }

    // A redraw waits for the frame the compositor was asked for with the last picture; each picture
    // asks for the next frame.
    bool ready_for_frame(WindowId, Entry& e) override {
        Surface& s = *e.native.s;
        if (s.frame) {
            s.redraw_held = true;
            return false;
        }
        if (s.layer || s.toplevel) {
            s.frame = wl_surface_frame(s.surface);
            wl_callback_add_listener(s.frame, &frame_events, &s);
            s.frame_asked_at = monotonic_nanoseconds();
        }
        return true;
    }

    // The frame asked for goes with the picture's commit; the compositor hears of it at the flush.
    void after_round() override {
        if (wl_display_flush(display_) < 0 && errno != EAGAIN) connection_lost();
    }

    // A frame asked for may go unanswered: the window is then hidden, which is looked at in time.
    int64_t next_look(int64_t now) override {
        int64_t soonest = -1;
        for (const auto& [id, e] : windows_) {
            const Surface& s = *e.native.s;
            if (!s.frame || s.unseen(now)) continue;
            const int64_t wait = std::max<int64_t>(0, s.frame_asked_at + unseen_after + 1 - now);
            if (soonest < 0 || wait < soonest) soonest = wait;
        }
        return soonest;
    }

    void wait_for_events(int64_t nanoseconds) override {
        // Events already read (by the GPU library's queue too) are handled before waiting.
        while (wl_display_prepare_read(display_) != 0) {
            if (wl_display_dispatch_pending(display_) < 0) connection_lost();
            nanoseconds = 0;
        }
        if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display_);
            connection_lost();
        }
        pollfd fds[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {stop_signal_fd(), POLLIN, 0}};
        timespec limit{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
        const int ready = ppoll(fds, 2, nanoseconds < 0 ? nullptr : &limit, nullptr);
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (wl_display_read_events(display_) < 0) connection_lost();
        } else {
            wl_display_cancel_read(display_);
        }
    }

    void dispatch_events() override {
        if (wl_display_dispatch_pending(display_) < 0 || wl_display_get_error(display_)) connection_lost();
    }

  private:
    void give_role(Surface& s) {
        Output* o = output_named(s.output);
        if (layer_shell_) {
            s.layer = zwlr_layer_shell_v1_get_layer_surface(layer_shell_, s.surface, o ? o->output : nullptr,
                                                            ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "norvy-saver");
            zwlr_layer_surface_v1_set_anchor(s.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                          ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                          ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
            // Over any panel's reserved space too.
            zwlr_layer_surface_v1_set_exclusive_zone(s.layer, -1);
            zwlr_layer_surface_v1_set_keyboard_interactivity(s.layer, 1);  // exclusive
            zwlr_layer_surface_v1_add_listener(s.layer, &layer_events, &s);
        } else {
            make_toplevel(s, "Norvy", o ? o->output : nullptr);
            xdg_toplevel_set_fullscreen(s.toplevel, o ? o->output : nullptr);
        }
        s.buffer_scale = o ? std::max(o->scale, 1) : 1;
        if (!s.fractional) wl_surface_set_buffer_scale(s.surface, s.buffer_scale);
        wl_surface_commit(s.surface);
    }

    void make_toplevel(Surface& s, const std::string& title, wl_output*) {
        s.xdg = xdg_wm_base_get_xdg_surface(wm_base_, s.surface);
        xdg_surface_add_listener(s.xdg, &xdg_surface_events, &s);
        s.toplevel = xdg_surface_get_toplevel(s.xdg);
        xdg_toplevel_add_listener(s.toplevel, &toplevel_events, &s);
        xdg_toplevel_set_title(s.toplevel, title.c_str());
        xdg_toplevel_set_app_id(s.toplevel, "norvy-saver");
        // The compositor's own frame where it draws one; otherwise none (the window still ends on
        // Escape and on the compositor's close).
        if (decorations_) {
            s.decoration = zxdg_decoration_manager_v1_get_toplevel_decoration(decorations_, s.toplevel);
            zxdg_toplevel_decoration_v1_set_mode(s.decoration, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
        }
        wl_surface_commit(s.surface);
    }

    std::optional<std::string> await_configure(Surface& s) {
        for (int i = 0; i < configure_round_trips && !s.configured && !s.closed; ++i) {
            if (wl_display_roundtrip(display_) < 0) connection_lost();
        }
        if (!s.configured || s.closed) return std::string("the Wayland compositor won't show the window");
        return std::nullopt;
    }

    // The size the compositor asked for becomes the window's, at its scale.
    void apply_size(Surface& s) {
        const PixelSize before = s.pixels();
        s.width = std::max(s.pending_width, 1u);
        s.height = std::max(s.pending_height, 1u);
        s.configured = true;
        if (s.viewport) wp_viewport_set_destination(s.viewport, static_cast<int32_t>(s.width), static_cast<int32_t>(s.height));
        if (!(s.pixels() == before)) deliver(s.id, {WindowEvent::Resized{s.pixels()}});
    }

    // The scale follows the output (the saver's) or the outputs the window is on (the largest).
    void rescale(Surface& s) {
        int32_t scale = 1;
        if (const Output* o = output_named(s.output)) {
            scale = o->scale;
        } else {
            for (uint32_t name : s.entered) {
                if (const Output* on = output_named(name)) scale = std::max(scale, on->scale);
            }
        }
        scale = std::max(scale, 1);
        const PixelSize before = s.pixels();
        if (scale != s.buffer_scale) {
            s.buffer_scale = scale;
            if (!s.fractional) wl_surface_set_buffer_scale(s.surface, scale);
        }
        if (s.configured && !(s.pixels() == before)) deliver(s.id, {WindowEvent::Resized{s.pixels()}});
    }

    void release_keyboard() {
        if (keyboard_) wl_keyboard_destroy(keyboard_);
        keyboard_ = nullptr;
        if (keyboard_state_) xkb_state_unref(keyboard_state_);
        keyboard_state_ = nullptr;
        if (keymap_) xkb_keymap_unref(keymap_);
        keymap_ = nullptr;
    }

    WindowId window_of(wl_surface* surface) const {
        for (const auto& [id, e] : windows_) {
            if (e.native.s && e.native.s->surface == surface) return id;
        }
        return 0;
    }
    Output* output_of(wl_output* output) {
        for (auto& o : outputs_) {
            if (o->output == output) return o.get();
        }
        return nullptr;
    }
    Output* output_named(uint32_t name) {
        for (auto& o : outputs_) {
            if (o->name == name) return o.get();
        }
        return nullptr;
    }

    // ---- Listeners ----
    static WaylandShell* shell(void* data) { return static_cast<WaylandShell*>(data); }
    static Surface& surface(void* data) { return *static_cast<Surface*>(data); }

    static constexpr wl_registry_listener registry_events = {
        [](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
            shell(data)->global(registry, name, interface, version);
        },
        [](void* data, wl_registry*, uint32_t name) { shell(data)->global_gone(name); },
    };

    static constexpr wl_output_listener output_events = {
        [](void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char*, const char*,
           int32_t transform) {
            auto* o = static_cast<Output*>(data);
            o->x = x;
            o->y = y;
            o->transform = transform;
        },
        [](void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t refresh) {
            auto* o = static_cast<Output*>(data);
            if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
            o->width = width;
            o->height = height;
            o->refresh = refresh;
        },
        [](void* data, wl_output*) {
            auto* o = static_cast<Output*>(data);
            o->shell->output_done(o);
        },
        [](void* data, wl_output*, int32_t scale) { static_cast<Output*>(data)->scale = scale; },
        [](void*, wl_output*, const char*) {},
        [](void*, wl_output*, const char*) {},
    };

    static constexpr wl_seat_listener seat_events = {
        [](void* data, wl_seat*, uint32_t caps) { shell(data)->seat_capabilities(caps); },
        [](void*, wl_seat*, const char*) {},
    };

    static constexpr wl_keyboard_listener keyboard_events = {
        [](void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) { shell(data)->keymap(format, fd, size); },
        [](void* data, wl_keyboard*, uint32_t, wl_surface* surface, wl_array*) { shell(data)->keyboard_focus(surface); },
        [](void* data, wl_keyboard*, uint32_t, wl_surface*) { shell(data)->keyboard_focus(nullptr); },
        [](void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) { shell(data)->key(key, state); },
        [](void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group) {
            shell(data)->modifiers(depressed, latched, locked, group);
        },
        [](void*, wl_keyboard*, int32_t, int32_t) {},
    };

    static constexpr wl_pointer_listener pointer_events = {
        [](void* data, wl_pointer*, uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
            shell(data)->pointer_entered(serial, surface, wl_fixed_to_double(x), wl_fixed_to_double(y));
        },
        [](void* data, wl_pointer*, uint32_t, wl_surface*) { shell(data)->pointer_left(); },
        [](void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
            shell(data)->pointer_moved(wl_fixed_to_double(x), wl_fixed_to_double(y));
        },
        [](void* data, wl_pointer*, uint32_t, uint32_t, uint32_t, uint32_t state) {
            if (state == WL_POINTER_BUTTON_STATE_PRESSED) shell(data)->pointer_input(false);
        },
        [](void* data, wl_pointer*, uint32_t, uint32_t, wl_fixed_t value) {
            if (value != 0) shell(data)->pointer_input(true);
        },
        [](void*, wl_pointer*) {},
        [](void*, wl_pointer*, uint32_t) {},
        [](void*, wl_pointer*, uint32_t, uint32_t) {},
        [](void*, wl_pointer*, uint32_t, int32_t) {},
        [](void*, wl_pointer*, uint32_t, int32_t) {},
    };

    static constexpr wl_touch_listener touch_events = {
        [](void* data, wl_touch*, uint32_t, uint32_t, wl_surface* surface, int32_t, wl_fixed_t, wl_fixed_t) {
            shell(data)->touched(surface);
        },
        [](void*, wl_touch*, uint32_t, uint32_t, int32_t) {},
        [](void*, wl_touch*, uint32_t, int32_t, wl_fixed_t, wl_fixed_t) {},
        [](void*, wl_touch*) {},
        [](void*, wl_touch*) {},
        [](void*, wl_touch*, int32_t, wl_fixed_t, wl_fixed_t) {},
        [](void*, wl_touch*, int32_t, wl_fixed_t) {},
    };

    static constexpr wl_surface_listener surface_events = {
        [](void* data, wl_surface*, wl_output* output) { surface(data).shell->entered(surface(data), output, true); },
        [](void* data, wl_surface*, wl_output* output) { surface(data).shell->entered(surface(data), output, false); },
    };

    static constexpr wl_callback_listener frame_events = {
        [](void* data, wl_callback*, uint32_t) { surface(data).shell->frame_done(surface(data)); },
    };

    static constexpr zwlr_layer_surface_v1_listener layer_events = {
        [](void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t width, uint32_t height) {
            zwlr_layer_surface_v1_ack_configure(layer, serial);
            surface(data).shell->configured(surface(data), width, height);
        },
        [](void* data, zwlr_layer_surface_v1*) { surface(data).shell->closed(surface(data)); },
    };

    static constexpr xdg_wm_base_listener wm_base_events = {
        [](void* data, xdg_wm_base*, uint32_t serial) { shell(data)->ping(serial); },
    };

    static constexpr xdg_surface_listener xdg_surface_events = {
        [](void* data, xdg_surface* xdg, uint32_t serial) {
            xdg_surface_ack_configure(xdg, serial);
            Surface& s = surface(data);
            s.shell->configured(s, s.pending_width, s.pending_height);
        },
    };

    static constexpr xdg_toplevel_listener toplevel_events = {
        [](void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
            Surface& s = surface(data);
            if (width > 0) s.pending_width = static_cast<uint32_t>(width);
            if (height > 0) s.pending_height = static_cast<uint32_t>(height);
        },
        [](void* data, xdg_toplevel*) { surface(data).shell->closed(surface(data)); },
        [](void*, xdg_toplevel*, int32_t, int32_t) {},
        [](void*, xdg_toplevel*, wl_array*) {},
    };

    static constexpr wp_fractional_scale_v1_listener fractional_events = {
        [](void* data, wp_fractional_scale_v1*, uint32_t scale) { surface(data).shell->preferred_scale(surface(data), scale); },
    };

    wl_display* display_;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    wl_pointer* pointer_ = nullptr;
    wl_touch* touch_ = nullptr;
    zwlr_layer_shell_v1* layer_shell_ = nullptr;
    xdg_wm_base* wm_base_ = nullptr;
    zxdg_decoration_manager_v1* decorations_ = nullptr;
    wp_viewporter* viewporter_ = nullptr;
    wp_fractional_scale_manager_v1* fractional_ = nullptr;
    std::vector<std::unique_ptr<Output>> outputs_;
    xkb_context* keyboard_context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* keyboard_state_ = nullptr;
    WindowId keyboard_focus_ = 0;
    WindowId pointer_focus_ = 0;
};

}  // namespace

std::variant<std::unique_ptr<Shell>, std::string> make_wayland_shell() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    const char* socket = std::getenv("WAYLAND_SOCKET");
    if ((!name || !*name) && (!socket || !*socket)) return std::unique_ptr<Shell>();
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return std::unique_ptr<Shell>();
    auto shell = std::make_unique<WaylandShell>(display);
    if (auto missing = shell->start()) return *missing;
    return std::unique_ptr<Shell>(std::move(shell));
}
