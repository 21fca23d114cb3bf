// The GLFW shell: full-screen windows on every monitor and the ordinary window. GLFW reads X11 on
// Linux (XWayland on a Wayland desktop) and Cocoa on macOS.
#include <algorithm>
#include <string>
#include <vector>

#include "display.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#ifdef __APPLE__
#include "metal_layer.h"
extern "C" void* glfwGetCocoaWindow(GLFWwindow* window);
#else
#include <X11/Xlib.h>
// GLFW's X11 accessors, declared here because its native header also wants the XRandR headers.
extern "C" {
Display* glfwGetX11Display(void);
Window glfwGetX11Window(GLFWwindow* window);
}
#endif

namespace {

std::string last_glfw_error;

class GlfwShell final : public Shell {
  public:
    GlfwShell() {
        current = this;
        glfwSetMonitorCallback(on_monitor);
    }
    ~GlfwShell() override {
        for (auto& [id, w] : windows_)
            glfwDestroyWindow(w.handle);
        windows_.clear();
        glfwSetMonitorCallback(nullptr);
        glfwTerminate();
        current = nullptr;
    }

    void run(App& app) override {
        app_ = &app;
        app.resumed();
        while (!ended_) {
            // Every window asks for its next frame at once, so the loop only waits when none did.
            if (pending_.empty()) {
                glfwWaitEventsTimeout(0.1);
            } else {
                glfwPollEvents();
            }
            if (stop_requested()) app.stop();
            std::vector<WindowId> due;
            due.swap(pending_);
            for (WindowId id : due) {
                if (ended_) break;
                if (windows_.count(id)) app.window_event(id, {WindowEvent::RedrawRequested{}});
            }
        }
        app_ = nullptr;
    }

    size_t monitor_count() override {
        int count = 0;
        glfwGetMonitors(&count);
        return static_cast<size_t>(std::max(count, 0));
    }

    std::variant<WindowId, std::string> make_window(const WindowRequest& request) override {
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        GLFWmonitor* monitor = nullptr;
        GLFWwindow* handle = nullptr;
        last_glfw_error.clear();
        if (request.kind == WindowRequest::Kind::FullScreen) {
            int count = 0;
            GLFWmonitor** monitors = glfwGetMonitors(&count);
            monitor = request.monitor && *request.monitor < static_cast<size_t>(count) ? monitors[*request.monitor]
                                                                                       : glfwGetPrimaryMonitor();
            // The other monitors' windows must stay up when one of them takes the focus.
            glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
            glfwWindowHint(GLFW_DECORATED, GLFW_FALSE);
            if (monitor) {
                // The monitor's current mode, so that full screen changes no video mode.
                const GLFWvidmode* mode = glfwGetVideoMode(monitor);
                glfwWindowHint(GLFW_RED_BITS, mode->redBits);
                glfwWindowHint(GLFW_GREEN_BITS, mode->greenBits);
                glfwWindowHint(GLFW_BLUE_BITS, mode->blueBits);
                glfwWindowHint(GLFW_REFRESH_RATE, mode->refreshRate);
                handle = glfwCreateWindow(mode->width, mode->height, request.title.c_str(), monitor, nullptr);
            } else {
                glfwWindowHint(GLFW_MAXIMIZED, GLFW_TRUE);
                handle = glfwCreateWindow(static_cast<int>(request.width), static_cast<int>(request.height),
                                          request.title.c_str(), nullptr, nullptr);
            }
        } else if (request.kind == WindowRequest::Kind::Normal) {
            // The size is in logical units: GLFW scales it by the monitor's content scale.
            glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
            handle = glfwCreateWindow(static_cast<int>(request.width), static_cast<int>(request.height),
                                      request.title.c_str(), nullptr, nullptr);
        } else {
            return std::string("drawing inside another window isn't supported by this window shell");
        }
        if (!handle) {
            return last_glfw_error.empty() ? std::string("the window can't be made") : last_glfw_error;
        }

        const WindowId id = next_id_++;
        windows_[id] = {handle, monitor};
        glfwSetWindowUserPointer(handle, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
        glfwSetKeyCallback(handle, [](GLFWwindow* w, int key, int, int, int) {
            // GLFW cannot tell a key sent by another program from a typed one.
            deliver(w, {WindowEvent::Key{key == GLFW_KEY_ESCAPE, false}});
        });
        glfwSetMouseButtonCallback(handle, [](GLFWwindow* w, int, int, int) { deliver(w, {WindowEvent::Button{}}); });
        glfwSetScrollCallback(handle, [](GLFWwindow* w, double, double) { deliver(w, {WindowEvent::Wheel{}}); });
        glfwSetCursorPosCallback(handle, [](GLFWwindow* w, double x, double y) {
            // On the desktop, so that positions seen by two windows compare.
            int wx = 0, wy = 0;
            glfwGetWindowPos(w, &wx, &wy);
            double px = x + wx, py = y + wy;
#ifdef __APPLE__
            // Cocoa reports points; the threshold is in physical pixels.
            float sx = 1, sy = 1;
            glfwGetWindowContentScale(w, &sx, &sy);
            px *= sx;
            py *= sy;
#endif
            deliver(w, {WindowEvent::PointerMoved{px, py}});
        });
        glfwSetWindowCloseCallback(handle, [](GLFWwindow* w) { deliver(w, {WindowEvent::CloseRequested{}}); });
        glfwSetFramebufferSizeCallback(handle, [](GLFWwindow* w, int width, int height) {
            deliver(w, {WindowEvent::Resized{
                           {static_cast<uint32_t>(std::max(width, 0)), static_cast<uint32_t>(std::max(height, 0))}}});
        });
        return id;
    }

    void show_pointer(WindowId id, bool visible) override {
        if (GLFWwindow* w = handle(id))
            glfwSetInputMode(w, GLFW_CURSOR, visible ? GLFW_CURSOR_NORMAL : GLFW_CURSOR_HIDDEN);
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

    void request_redraw(WindowId id) override {
        if (std::find(pending_.begin(), pending_.end(), id) == pending_.end()) pending_.push_back(id);
    }

    void close_window(WindowId id) override {
        auto found = windows_.find(id);
        if (found == windows_.end()) return;
        glfwDestroyWindow(found->second.handle);
        windows_.erase(found);
        pending_.erase(std::remove(pending_.begin(), pending_.end(), id), pending_.end());
    }

    void end() override { ended_ = true; }

    std::variant<std::unique_ptr<Canvas>, std::string> make_canvas(WindowId id, PixelSize size) override {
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
        GLFWwindow* handle = nullptr;
        GLFWmonitor* monitor = nullptr;  // the monitor a full-screen window covers
    };

    GLFWwindow* handle(WindowId id) const {
        auto found = windows_.find(id);
        return found == windows_.end() ? nullptr : found->second.handle;
    }

    static void deliver(GLFWwindow* w, const WindowEvent& event) {
        if (!current || !current->app_) return;
        const auto id = static_cast<WindowId>(reinterpret_cast<uintptr_t>(glfwGetWindowUserPointer(w)));
        current->app_->window_event(id, event);
    }

    static void on_monitor(GLFWmonitor* monitor, int event) {
        if (event != GLFW_DISCONNECTED || !current || !current->app_) return;
        std::vector<WindowId> gone;
        for (const auto& [id, w] : current->windows_) {
            if (w.monitor == monitor) gone.push_back(id);
        }
        for (WindowId id : gone)
            current->app_->window_event(id, {WindowEvent::MonitorGone{}});
    }

    static inline GlfwShell* current = nullptr;
    App* app_ = nullptr;
    std::map<WindowId, Entry> windows_;
    std::vector<WindowId> pending_;
    WindowId next_id_ = 1;
    bool ended_ = false;
};

}  // namespace

std::variant<std::unique_ptr<Shell>, std::string> make_glfw_shell() {
    glfwSetErrorCallback([](int, const char* description) { last_glfw_error = description ? description : ""; });
#ifndef __APPLE__
    // The GPU driver's presentation may talk to the X server from threads of its own.
    XInitThreads();
#endif
    if (!glfwInit()) {
        return last_glfw_error.empty() ? std::string("the window system can't be reached") : last_glfw_error;
    }
    return std::unique_ptr<Shell>(new GlfwShell());
}
