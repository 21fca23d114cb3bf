// The Cocoa shell, through GLFW: the saver as one full-screen window on every monitor, and the
// ordinary window. Each window's content view draws through a Metal layer of its own.
#include <algorithm>
#include <string>
#include <vector>

#include "cocoa_key.h"
#include "desktop_shell.h"
#include "display.h"
#include "metal_layer.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

extern "C" void* glfwGetCocoaWindow(GLFWwindow* window);

namespace {

std::string last_glfw_error;

struct CocoaWindow {
    GLFWwindow* handle = nullptr;
    bool iconified = false;
};

class CocoaShell final : public DesktopShell<CocoaWindow> {
  public:
    CocoaShell() {
        current = this;
        glfwSetMonitorCallback([](GLFWmonitor*, int) {
            // Followed after the event poll returns: no window may be made or closed in here.
            if (current) current->monitors_changed_ = true;
        });
        find_monitors();
    }
    ~CocoaShell() override {
        for (auto& [id, e] : windows_)
            glfwDestroyWindow(e.native.handle);
        windows_.clear();
        after_round();
        glfwSetMonitorCallback(nullptr);
        glfwTerminate();
        current = nullptr;
    }

    void show_pointer(WindowId id, bool visible) override {
        if (GLFWwindow* w = handle(id)) glfwSetInputMode(w, GLFW_CURSOR, visible ? GLFW_CURSOR_NORMAL : GLFW_CURSOR_HIDDEN);
    }

    std::optional<std::pair<double, double>> pointer_position() override {
        if (windows_.empty()) return std::nullopt;
        GLFWwindow* w = windows_.begin()->second.native.handle;
        double x = 0, y = 0;
        glfwGetCursorPos(w, &x, &y);
        return desktop_position(w, x, y);
    }

    PixelSize inner_size(WindowId id) override {
        int width = 0, height = 0;
        if (GLFWwindow* w = handle(id)) glfwGetFramebufferSize(w, &width, &height);
        return {static_cast<uint32_t>(std::max(width, 0)), static_cast<uint32_t>(std::max(height, 0))};
    }

    double scale_factor(WindowId id) override {
        float x = 1, y = 1;
        if (GLFWwindow* w = handle(id)) glfwGetWindowContentScale(w, &x, &y);
        return x > 0 ? x : 1.0;
    }

    std::variant<std::unique_ptr<Canvas>, std::string> make_canvas(WindowId id, PixelSize size) override {
        GLFWwindow* w = handle(id);
        if (!w) return std::string("the window is gone");
        void* layer = metal_layer_for(glfwGetCocoaWindow(w));
        if (!layer) return std::string("the window's Metal layer can't be made");
        return canvas_for_metal_layer(layer, size);
    }

  protected:
    std::vector<MonitorArea> monitors_now() override {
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
    }

    std::variant<CocoaWindow, std::string> open_window(WindowId& id, const WindowRequest& request,
                                                       const std::optional<MonitorArea>& area) override {
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        last_glfw_error.clear();
        GLFWwindow* handle = nullptr;
        if (request.kind == WindowRequest::Kind::FullScreen) {
            handle = full_screen(request, *area);
        } else if (request.kind == WindowRequest::Kind::Normal) {
            // The size is in logical units: GLFW scales it by the monitor's content scale.
            glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
            handle = glfwCreateWindow(static_cast<int>(request.width), static_cast<int>(request.height),
                                      request.title.c_str(), nullptr, nullptr);
        } else {
            return std::string("drawing inside another window isn't supported by this window shell");
        }
        if (!handle) return last_glfw_error.empty() ? std::string("the window can't be made") : last_glfw_error;

        glfwSetWindowUserPointer(handle, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
        glfwSetKeyCallback(handle, [](GLFWwindow* w, int, int, int, int) {
            // GLFW cannot tell a key sent by another program from a typed one.
            send(w, {WindowEvent::Key{cocoa_current_event_is_escape(), false}});
        });
        glfwSetMouseButtonCallback(handle, [](GLFWwindow* w, int, int, int) { send(w, {WindowEvent::Button{}}); });
        glfwSetScrollCallback(handle, [](GLFWwindow* w, double, double) { send(w, {WindowEvent::Wheel{}}); });
        glfwSetCursorPosCallback(handle, [](GLFWwindow* w, double x, double y) {
            // On the desktop, so that positions seen by two windows compare.
            const auto [px, py] = desktop_position(w, x, y);
            send(w, {WindowEvent::PointerMoved{px, py}});
        });
        glfwSetWindowCloseCallback(handle, [](GLFWwindow* w) { send(w, {WindowEvent::CloseRequested{}}); });
        glfwSetFramebufferSizeCallback(handle, [](GLFWwindow* w, int width, int height) {
            send(w, {WindowEvent::Resized{
                        {static_cast<uint32_t>(std::max(width, 0)), static_cast<uint32_t>(std::max(height, 0))}}});
        });
        glfwSetWindowIconifyCallback(handle, [](GLFWwindow* w, int iconified) {
            if (!current) return;
            auto found = current->windows_.find(id_of(w));
            if (found != current->windows_.end()) found->second.native.iconified = iconified != 0;
        });
        CocoaWindow made;
        made.handle = handle;
        return made;
    }

    // Destroyed once the events being delivered are through: never inside one of GLFW's callbacks.
    void close_native(CocoaWindow& w) override { closed_.push_back(w.handle); }

    void place(Entry& e) override {
        if (!e.area) return;
        glfwSetWindowMonitor(e.native.handle, monitor_of(*e.area), 0, 0, static_cast<int>(e.area->width),
                             static_cast<int>(e.area->height), GLFW_DONT_CARE);
    }

    // Cocoa's full-screen windows take the key focus as they are shown.
    std::optional<std::string> grab_input(Entry&) override { return std::nullopt; }

    bool can_be_seen(const Entry& e) override { return !e.native.iconified; }

    void wait_for_events(int64_t nanoseconds) override {
        if (nanoseconds == 0) return;  // the loop polls the events next
        // A stop signal is seen within a tenth of a second.
        glfwWaitEventsTimeout(nanoseconds < 0 ? 0.1 : std::min(static_cast<double>(nanoseconds) / 1e9, 0.1));
    }

    void dispatch_events() override { glfwPollEvents(); }

    void after_round() override {
        for (GLFWwindow* w : closed_)
            glfwDestroyWindow(w);
        closed_.clear();
    }

  private:
    GLFWwindow* handle(WindowId id) const {
        auto found = windows_.find(id);
        return found == windows_.end() ? nullptr : found->second.native.handle;
    }

    static WindowId id_of(GLFWwindow* w) {
        return static_cast<WindowId>(reinterpret_cast<uintptr_t>(glfwGetWindowUserPointer(w)));
    }

    static void send(GLFWwindow* w, const WindowEvent& event) {
        if (current) current->deliver(id_of(w), event);
    }

    // A position in a window, in points from its corner, as physical pixels on the desktop (the
    // pointer's threshold is in pixels).
    static std::pair<double, double> desktop_position(GLFWwindow* w, double x, double y) {
        int wx = 0, wy = 0;
        glfwGetWindowPos(w, &wx, &wy);
        float sx = 1, sy = 1;
        glfwGetWindowContentScale(w, &sx, &sy);
        return {(x + wx) * sx, (y + wy) * sy};
    }

    GLFWmonitor* monitor_of(const MonitorArea& area) const {
        int count = 0;
        GLFWmonitor** monitors = glfwGetMonitors(&count);
        for (int i = 0; i < count; ++i) {
            if (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(monitors[i])) == area.key) return monitors[i];
        }
        return glfwGetPrimaryMonitor();
    }

    GLFWwindow* full_screen(const WindowRequest& request, const MonitorArea& area) {
        // Where the pointer is stays where it is.
        glfwWindowHint(GLFW_CENTER_CURSOR, GLFW_FALSE);
        // The other monitors' windows must stay up when one of them takes the focus.
        glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
        glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
        GLFWmonitor* monitor = monitor_of(area);
        // The monitor's current mode, so that full screen changes no video mode.
        const GLFWvidmode* mode = glfwGetVideoMode(monitor);
        glfwWindowHint(GLFW_RED_BITS, mode->redBits);
        glfwWindowHint(GLFW_GREEN_BITS, mode->greenBits);
        glfwWindowHint(GLFW_BLUE_BITS, mode->blueBits);
        glfwWindowHint(GLFW_REFRESH_RATE, mode->refreshRate);
        return glfwCreateWindow(mode->width, mode->height, request.title.c_str(), monitor, nullptr);
    }

    static inline CocoaShell* current = nullptr;
    std::vector<GLFWwindow*> closed_;
};

}  // namespace

std::variant<std::unique_ptr<Shell>, std::string> make_cocoa_shell() {
    glfwSetErrorCallback([](int, const char* description) { last_glfw_error = description ? description : ""; });
    if (!glfwInit()) {
        return last_glfw_error.empty() ? std::string("the window system can't be reached") : last_glfw_error;
    }
    return std::unique_ptr<Shell>(new CocoaShell());
}
