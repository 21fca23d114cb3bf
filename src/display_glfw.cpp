// The GLFW shell: full-screen windows on every monitor and the ordinary window. GLFW reads X11 on
// Linux (XWayland on a Wayland desktop) and Cocoa on macOS.
//
// On X11 the saver's windows are not GLFW's full-screen windows: those turn off the X server's
// own screen-saver timer until a clean exit (so a killed saver left it off for good), move the
// pointer to their centre, keep the video mode they started with and leave the desktop showing
// when the monitors change. They are ordinary GLFW windows made override-redirect (out of any
// window manager's hands, as X screen savers' are) and placed over each monitor by us, following
// RandR. GLFW's connection stays GLFW's: what it would swallow (visibility, unmapping, monitor
// changes) is read from a connection of our own. The other screens of a display (:0.1), where GLFW
// makes no windows, get plain X windows of ours; the grab sends their keys and buttons to GLFW's.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "display.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#ifdef __APPLE__
#include "cocoa_key.h"
#include "metal_layer.h"
extern "C" void* glfwGetCocoaWindow(GLFWwindow* window);
#else
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include "display_x11.h"
// GLFW's X11 accessors, declared here because its native header also wants the XRandR headers.
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}
#endif

namespace {

std::string last_glfw_error;

#ifdef __APPLE__
// The character the key gives under the current layout, from the event being handled.
bool key_is_escape(int, int) { return cocoa_current_event_is_escape(); }
#else
bool key_is_escape(int, int scancode) { return x_keysym(glfwGetX11Display(), scancode) == XK_Escape; }

// A window covered by another is raised again, but not more often than this (two programs that
// both keep themselves on top would otherwise trade places without end).
constexpr int64_t raise_interval = 200'000'000;
#endif

class GlfwShell final : public Shell {
  public:
    GlfwShell() {
        current = this;
#ifdef __APPLE__
        glfwSetMonitorCallback([](GLFWmonitor*, int) {
            // Followed after the event poll returns: no window may be made or closed in here.
            if (current) current->monitors_changed_ = true;
        });
#else
        watch_ = XWatch::open();
        xwayland_ = x_is_xwayland(glfwGetX11Display());
#endif
        areas_ = monitors_now();
    }
    ~GlfwShell() override {
        for (auto& [id, w] : windows_) {
            if (w.handle) glfwDestroyWindow(w.handle);
#ifndef __APPLE__
            if (w.raw) closed_raw_.push_back(w.raw);
#endif
        }
        windows_.clear();
        destroy_closed();
#ifdef __APPLE__
        glfwSetMonitorCallback(nullptr);
#else
        watch_.reset();
#endif
        glfwTerminate();
        current = nullptr;
    }

    void run(App& app) override {
        app_ = &app;
        app.resumed();
        while (!ended_) {
            wait_for_events(schedule_.wait(monotonic_nanoseconds()));
            glfwPollEvents();
#ifndef __APPLE__
            follow_pointer();
#endif
            if (stop_requested()) app.stop();
            if (!ended_) follow_desktop();
            deliver_redraws();
            destroy_closed();
        }
        app_ = nullptr;
    }

    // As found when the shell was made, and followed since.
    size_t monitor_count() override { return areas_.size(); }

    std::variant<WindowId, std::string> make_window(const WindowRequest& request) override {
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        GLFWwindow* handle = nullptr;
        std::optional<MonitorArea> area;
        last_glfw_error.clear();
#ifndef __APPLE__
        Window raw = 0;
#endif
        if (request.kind == WindowRequest::Kind::FullScreen) {
            if (request.monitor && *request.monitor < areas_.size()) {
                area = areas_[*request.monitor];
            } else if (!areas_.empty()) {
                area = areas_.front();
            } else {
#ifdef __APPLE__
                return std::string("there is no monitor to cover");
#else
                // Every monitor is off: the whole screen, until one comes.
                area = x_whole_screen(glfwGetX11Display(), DefaultScreen(glfwGetX11Display()));
#endif
            }
#ifndef __APPLE__
            if (area->screen != DefaultScreen(glfwGetX11Display())) {
                raw = x_cover_window(glfwGetX11Display(), *area, request.title);
                if (!raw) return std::string("the window can't be made");
            }
            if (!raw)
#endif
                handle = make_full_screen(request, *area);
        } else if (request.kind == WindowRequest::Kind::Normal) {
            // The size is in logical units: GLFW scales it by the monitor's content scale.
            glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
            handle = glfwCreateWindow(static_cast<int>(request.width), static_cast<int>(request.height),
                                      request.title.c_str(), nullptr, nullptr);
        } else {
            return std::string("drawing inside another window isn't supported by this window shell");
        }
#ifndef __APPLE__
        // GLFW puts Xlib's default handlers back after some of its calls.
        install_x_error_handlers();
#endif
        const WindowId id = next_id_++;
#ifndef __APPLE__
        if (raw) {
            Entry& entry = windows_[id];
            entry.raw = raw;
            entry.full_screen = true;
            entry.screen = area->screen;
            entry.area = area;
            entry.raw_size = {area->width, area->height};
            if (watch_) watch_->watch(raw);
            return id;
        }
#endif
        if (!handle) {
            return last_glfw_error.empty() ? std::string("the window can't be made") : last_glfw_error;
        }
        Entry& entry = windows_[id];
        entry.handle = handle;
        entry.full_screen = request.kind == WindowRequest::Kind::FullScreen;
        entry.area = area;
        if (area) entry.screen = area->screen;
#ifndef __APPLE__
        if (watch_) watch_->watch(glfwGetX11Window(handle));
#endif
        glfwSetWindowUserPointer(handle, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
        glfwSetKeyCallback(handle, [](GLFWwindow* w, int key, int scancode, int, int) {
            // GLFW cannot tell a key sent by another program from a typed one.
            deliver(w, {WindowEvent::Key{key_is_escape(key, scancode), false}});
        });
        glfwSetMouseButtonCallback(handle, [](GLFWwindow* w, int, int, int) { deliver(w, {WindowEvent::Button{}}); });
        glfwSetScrollCallback(handle, [](GLFWwindow* w, double, double) { deliver(w, {WindowEvent::Wheel{}}); });
#ifndef __APPLE__
        // The saver asks the server where the pointer is instead (follow_pointer): GLFW's reports
        // miss moves to its window's corner and moves on the display's other screens. XWayland
        // can't be asked, so there GLFW's reports are all there is.
        if (!entry.full_screen || xwayland_)
#endif
            glfwSetCursorPosCallback(handle, [](GLFWwindow* w, double x, double y) {
                // On the desktop, so that positions seen by two windows compare.
                const auto [px, py] = desktop_position(w, x, y);
                deliver(w, {WindowEvent::PointerMoved{px, py}});
            });
        glfwSetWindowCloseCallback(handle, [](GLFWwindow* w) { deliver(w, {WindowEvent::CloseRequested{}}); });
        glfwSetFramebufferSizeCallback(handle, [](GLFWwindow* w, int width, int height) {
            deliver(w, {WindowEvent::Resized{
                           {static_cast<uint32_t>(std::max(width, 0)), static_cast<uint32_t>(std::max(height, 0))}}});
        });
        glfwSetWindowIconifyCallback(handle, [](GLFWwindow* w, int iconified) {
            if (Entry* e = current ? current->entry_of(w) : nullptr) e->iconified = iconified != 0;
        });
        return id;
    }

    void show_pointer(WindowId id, bool visible) override {
        // A window of ours on another screen hides the pointer from the start.
        if (GLFWwindow* w = handle(id))
            glfwSetInputMode(w, GLFW_CURSOR, visible ? GLFW_CURSOR_NORMAL : GLFW_CURSOR_HIDDEN);
    }

    std::optional<std::string> take_input() override {
#ifdef __APPLE__
        // Cocoa's full-screen windows take the key focus as they are shown.
        return std::nullopt;
#else
        // A window GLFW knows, so that the keys come to it.
        const WindowId holder = first_full_screen(true);
        if (!holder) return std::string("there is no window to take the keyboard for");
        if (auto refused = x_grab_input(glfwGetX11Display(), glfwGetX11Window(windows_.at(holder).handle)))
            return refused;
        input_holder_ = holder;
        return std::nullopt;
#endif
    }

    std::optional<std::pair<double, double>> pointer_position() override {
#ifdef __APPLE__
        if (windows_.empty()) return std::nullopt;
        GLFWwindow* w = windows_.begin()->second.handle;
        double x = 0, y = 0;
        glfwGetCursorPos(w, &x, &y);
        return desktop_position(w, x, y);
#else
        if (xwayland_) return std::nullopt;
        pointer_seen_ = x_pointer(glfwGetX11Display());
        return pointer_seen_;
#endif
    }

    PixelSize inner_size(WindowId id) override {
#ifndef __APPLE__
        auto found = windows_.find(id);
        if (found != windows_.end() && found->second.raw) return found->second.raw_size;
#endif
        int width = 0, height = 0;
        if (GLFWwindow* w = handle(id)) glfwGetFramebufferSize(w, &width, &height);
        return {static_cast<uint32_t>(std::max(width, 0)), static_cast<uint32_t>(std::max(height, 0))};
    }

    double scale_factor(WindowId id) override {
        float x = 1, y = 1;
        if (GLFWwindow* w = handle(id)) {
            glfwGetWindowContentScale(w, &x, &y);
        } else if (GLFWmonitor* primary = glfwGetPrimaryMonitor()) {
            // The desktop's scale: on X11 the same for every screen.
            glfwGetMonitorContentScale(primary, &x, &y);
        }
        return x > 0 ? x : 1.0;
    }

    void request_redraw(WindowId id) override {
        if (windows_.count(id)) schedule_.ask(id);
    }

    void close_window(WindowId id) override {
        auto found = windows_.find(id);
        if (found == windows_.end()) return;
        // Destroyed once the events being delivered are through: never inside one of GLFW's callbacks.
        if (found->second.handle) closed_.push_back(found->second.handle);
#ifndef __APPLE__
        if (found->second.raw) closed_raw_.push_back(found->second.raw);
        if (watch_) watch_->forget(x_window(found->second));
#endif
        windows_.erase(found);
        schedule_.forget(id);
#ifndef __APPLE__
        // The grab ends with its window: another of ours takes it first.
        if (input_holder_ == id) {
            input_holder_ = 0;
            if (first_full_screen(true) && take_input() && app_) app_->stop();
        }
#endif
    }

    void end() override { ended_ = true; }

    std::variant<std::unique_ptr<Canvas>, std::string> make_canvas(WindowId id, PixelSize size) override {
#ifndef __APPLE__
        auto found = windows_.find(id);
        if (found != windows_.end() && found->second.raw)
            return canvas_for_xlib_window(glfwGetX11Display(), found->second.raw, size);
#endif
        GLFWwindow* w = handle(id);
        if (!w) return std::string("the window is gone");
#ifdef __APPLE__
        void* layer = metal_layer_for(glfwGetCocoaWindow(w));
        if (!layer) return std::string("the window's Metal layer can't be made");
        return canvas_for_metal_layer(layer, size);
#else
        return canvas_for_xlib_window(glfwGetX11Display(), glfwGetX11Window(w), size);
#endif
    }

  private:
    struct Entry {
        GLFWwindow* handle = nullptr;  // none for a window of ours on another X screen
#ifndef __APPLE__
        Window raw = 0;        // that window
        PixelSize raw_size;    // and its size
#endif
        bool full_screen = false;
        int32_t screen = 0;  // the screen it was made on, and stays on
        std::optional<MonitorArea> area;  // full screen: the monitor covered; none while there is none
        bool iconified = false;
        bool visible = true;   // as last told to the app
        int64_t raised_at = 0;
    };

    GLFWwindow* handle(WindowId id) const {
        auto found = windows_.find(id);
        return found == windows_.end() ? nullptr : found->second.handle;
    }

    static WindowId id_of(GLFWwindow* w) {
        return static_cast<WindowId>(reinterpret_cast<uintptr_t>(glfwGetWindowUserPointer(w)));
    }

    Entry* entry_of(GLFWwindow* w) {
        auto found = windows_.find(id_of(w));
        return found == windows_.end() ? nullptr : &found->second;
    }

    WindowId first_full_screen(bool glfw_only = false) const {
        for (const auto& [id, e] : windows_) {
            if (e.full_screen && (e.handle || !glfw_only)) return id;
        }
        return 0;
    }

#ifndef __APPLE__
    static Window x_window(const Entry& e) { return e.raw ? e.raw : glfwGetX11Window(e.handle); }
#endif

    static void deliver(GLFWwindow* w, const WindowEvent& event) {
        if (!current || !current->app_) return;
        current->app_->window_event(id_of(w), event);
    }

    // A position in a window, in the window's coordinates, as physical pixels on the desktop.
    static std::pair<double, double> desktop_position(GLFWwindow* w, double x, double y) {
#ifdef __APPLE__
        int wx = 0, wy = 0;
        glfwGetWindowPos(w, &wx, &wy);
        // Cocoa reports points; the threshold is in physical pixels.
        float sx = 1, sy = 1;
        glfwGetWindowContentScale(w, &sx, &sy);
        return {(x + wx) * sx, (y + wy) * sy};
#else
        int wx = 0, wy = 0;
        glfwGetWindowPos(w, &wx, &wy);
        return {x + wx, y + wy};
#endif
    }

    std::vector<MonitorArea> monitors_now() const {
#ifdef __APPLE__
        std::vector<MonitorArea> areas;
        int count = 0;
        GLFWmonitor** monitors = glfwGetMonitors(&count);
        for (int i = 0; i < count; ++i) {
            const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
            if (!mode) continue;
            MonitorArea area;
            area.key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(monitors[i]));
            glfwGetMonitorPos(monitors[i], &area.x, &area.y);
            area.width = static_cast<uint32_t>(mode->width);
            area.height = static_cast<uint32_t>(mode->height);
            area.refresh = mode->refreshRate;
            areas.push_back(area);
        }
        return areas;
#else
        return x_monitors(glfwGetX11Display());
#endif
    }

#ifdef __APPLE__
    GLFWmonitor* monitor_of(const MonitorArea& area) const {
        int count = 0;
        GLFWmonitor** monitors = glfwGetMonitors(&count);
        for (int i = 0; i < count; ++i) {
            if (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(monitors[i])) == area.key) return monitors[i];
        }
        return glfwGetPrimaryMonitor();
    }
#endif

    GLFWwindow* make_full_screen(const WindowRequest& request, const MonitorArea& area) {
        // Where the pointer is stays where it is.
        glfwWindowHint(GLFW_CENTER_CURSOR, GLFW_FALSE);
        // The other monitors' windows must stay up when one of them takes the focus.
        glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
        glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
#ifdef __APPLE__
        GLFWmonitor* monitor = monitor_of(area);
        // The monitor's current mode, so that full screen changes no video mode.
        const GLFWvidmode* mode = glfwGetVideoMode(monitor);
        glfwWindowHint(GLFW_RED_BITS, mode->redBits);
        glfwWindowHint(GLFW_GREEN_BITS, mode->greenBits);
        glfwWindowHint(GLFW_BLUE_BITS, mode->blueBits);
        glfwWindowHint(GLFW_REFRESH_RATE, mode->refreshRate);
        return glfwCreateWindow(mode->width, mode->height, request.title.c_str(), monitor, nullptr);
#else
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        // The grab brings the keys; the focus stays with the window that had it, to go back to.
        glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
        GLFWwindow* handle = glfwCreateWindow(static_cast<int>(area.width), static_cast<int>(area.height),
                                              request.title.c_str(), nullptr, nullptr);
        if (!handle) return nullptr;
        Display* display = glfwGetX11Display();
        const Window window = glfwGetX11Window(handle);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        XChangeWindowAttributes(display, window, CWOverrideRedirect, &attributes);
        XMoveResizeWindow(display, window, area.x, area.y, area.width, area.height);
        glfwShowWindow(handle);
        XRaiseWindow(display, window);
        XSync(display, False);
        return handle;
#endif
    }

    // Puts a full-screen window over its monitor's area as it is now.
    void place(Entry& e) {
        if (!e.area) return;
#ifdef __APPLE__
        glfwSetWindowMonitor(e.handle, monitor_of(*e.area), 0, 0, static_cast<int>(e.area->width),
                             static_cast<int>(e.area->height), GLFW_DONT_CARE);
#else
        Display* display = glfwGetX11Display();
        const Window window = x_window(e);
        XMoveResizeWindow(display, window, e.area->x, e.area->y, e.area->width, e.area->height);
        XRaiseWindow(display, window);
        XFlush(display);
        // GLFW tells of its own windows' new sizes; ours are told of here.
        const PixelSize size{e.area->width, e.area->height};
        if (e.raw && !(size == e.raw_size)) {
            e.raw_size = size;
            for (const auto& [id, other] : windows_) {
                if (&other == &e && app_) app_->window_event(id, {WindowEvent::Resized{size}});
            }
        }
#endif
    }

#ifndef __APPLE__
    // While the saver holds the pointer, where it is is asked after every batch of events and
    // every frame (a round trip of microseconds): GLFW's own reports miss a move to its window's
    // corner (0, 0), which it takes for one of its warps, and know nothing of the other screens.
    void follow_pointer() {
        if (!input_holder_ || !pointer_seen_ || !app_) return;
        const auto before = pointer_seen_;
        const auto now = pointer_position();
        if (now && now != before) app_->window_event(input_holder_, {WindowEvent::PointerMoved{now->first, now->second}});
    }
#endif

    void wait_for_events(int64_t nanoseconds) {
        if (nanoseconds == 0) return;  // the loop polls the events next
#ifdef __APPLE__
        // A stop signal is seen within a tenth of a second.
        glfwWaitEventsTimeout(nanoseconds < 0 ? 0.1 : std::min(static_cast<double>(nanoseconds) / 1e9, 0.1));
#else
        Display* display = glfwGetX11Display();
        if (XEventsQueued(display, QueuedAfterFlush) > 0 || (watch_ && watch_->pending())) return;
        pollfd fds[3] = {{ConnectionNumber(display), POLLIN, 0}, {-1, POLLIN, 0}, {stop_signal_fd(), POLLIN, 0}};
        if (watch_) fds[1].fd = watch_->fd();
        timespec limit{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
        ppoll(fds, 3, nanoseconds < 0 ? nullptr : &limit, nullptr);
#endif
    }

    void deliver_redraws() {
        deliver_due_redraws(schedule_, *app_, monotonic_nanoseconds(), windows_, areas_, ended_);
    }

    void destroy_closed() {
        for (GLFWwindow* w : closed_)
            glfwDestroyWindow(w);
        closed_.clear();
#ifndef __APPLE__
        for (Window w : closed_raw_)
            XDestroyWindow(glfwGetX11Display(), w);
        if (!closed_raw_.empty()) XFlush(glfwGetX11Display());
        closed_raw_.clear();
#endif
    }

    // What changed on the desktop since the last look: monitors, and which windows can be seen.
    void follow_desktop() {
        bool monitors_changed = monitors_changed_;
        monitors_changed_ = false;
#ifndef __APPLE__
        if (watch_) {
            XWatch::Seen seen = watch_->read();
            monitors_changed = monitors_changed || seen.monitors_changed;
            Display* display = glfwGetX11Display();
            const int64_t now = monotonic_nanoseconds();
            for (auto& [id, e] : windows_) {
                if (!e.full_screen || !e.area) continue;
                const Window window = x_window(e);
                // Unmapped by another program: shown again, and the grab taken again with it.
                if (std::find(seen.unmapped.begin(), seen.unmapped.end(), window) != seen.unmapped.end()) {
                    XMapRaised(display, window);
                    XSync(display, False);
                    if (id == input_holder_ && take_input()) {
                        app_->stop();
                        return;
                    }
                } else if (std::find(seen.covered.begin(), seen.covered.end(), window) != seen.covered.end() &&
                           now - e.raised_at > raise_interval) {
                    e.raised_at = now;
                    XRaiseWindow(display, window);
                    XFlush(display);
                }
            }
        }
#endif
        if (monitors_changed) follow_monitors();
        if (ended_) return;
        std::vector<std::pair<WindowId, bool>> changed;
        for (auto& [id, e] : windows_) {
            bool visible = !e.iconified && (!e.full_screen || e.area.has_value());
#ifndef __APPLE__
            if (watch_) visible = visible && watch_->visible(x_window(e));
#endif
            if (visible != e.visible) {
                e.visible = visible;
                changed.emplace_back(id, visible);
            }
        }
        for (const auto& [id, visible] : changed) {
            if (!ended_ && windows_.count(id)) app_->window_event(id, {WindowEvent::Visibility{visible}});
        }
    }

    // Each full-screen window follows its monitor's area; a monitor that went away takes its window
    // with it (the app keeps the last one, which then waits for the next monitor), and a monitor
    // that came gets that waiting window or a new one.
    void follow_monitors() {
        areas_ = monitors_now();
        const MonitorChanges changes = follow_moved_monitors(
            windows_, areas_, [](const Entry& e) { return e.full_screen; }, [this](Entry& e) { place(e); });
        for (WindowId id : changes.gone) {
            if (ended_) return;
            // The window that holds the grab stays while no other GLFW window could take it over.
            const bool holds_alone = id == input_holder_ && std::count_if(windows_.begin(), windows_.end(), [](const auto& w) {
                                                                return w.second.full_screen && w.second.handle;
                                                            }) == 1;
            if (!holds_alone) app_->window_event(id, {WindowEvent::MonitorGone{}});
            auto kept = windows_.find(id);
            if (kept != windows_.end()) kept->second.area.reset();
        }
        for (size_t i : changes.uncovered) {
            if (ended_) return;
            const int32_t screen = areas_[i].screen;
            auto waiting = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) {
                return w.second.full_screen && !w.second.area && w.second.screen == screen;
            });
            if (waiting != windows_.end()) {
                waiting->second.area = areas_[i];
                place(waiting->second);
            } else {
                app_->monitor_added(i);
            }
        }
    }

    static inline GlfwShell* current = nullptr;
    App* app_ = nullptr;
    std::map<WindowId, Entry> windows_;
    std::vector<GLFWwindow*> closed_;
#ifndef __APPLE__
    std::vector<Window> closed_raw_;
#endif
    RedrawSchedule schedule_;
    std::vector<MonitorArea> areas_;
    bool monitors_changed_ = false;
    WindowId input_holder_ = 0;
#ifndef __APPLE__
    std::optional<std::pair<double, double>> pointer_seen_;
    bool xwayland_ = false;
    std::unique_ptr<XWatch> watch_;
#endif
    WindowId next_id_ = 1;
    bool ended_ = false;
};

}  // namespace

std::variant<std::unique_ptr<Shell>, std::string> make_glfw_shell() {
    glfwSetErrorCallback([](int, const char* description) { last_glfw_error = description ? description : ""; });
#ifndef __APPLE__
    // The GPU driver's presentation may talk to the X server from threads of its own.
    XInitThreads();
    install_x_error_handlers();
#endif
    if (!glfwInit()) {
        return last_glfw_error.empty() ? std::string("the window system can't be reached") : last_glfw_error;
    }
    return std::unique_ptr<Shell>(new GlfwShell());
}
