// The Xlib shell: draws into another program's window, the way XScreenSaver runs its hacks. The
// daemon owns the window and its input; we follow its size and stop when it goes away.
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "display.h"
#include "display_x11.h"

namespace {

// The desktop's scale the way toolkits read it: Xft.dpi / 96, else 1.
double desktop_scale(Display* display) {
    double scale = 1.0;
    XrmInitialize();
    if (const char* resources = XResourceManagerString(display)) {
        XrmDatabase db = XrmGetStringDatabase(resources);
        char* type = nullptr;
        XrmValue value{};
        if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && type && std::strcmp(type, "String") == 0) {
            const double dpi = std::atof(value.addr);
            if (dpi > 0 && dpi < 96 * 16) scale = dpi / 96.0;
        }
        XrmDestroyDatabase(db);
    }
    return scale;
}

// Watches the window from a thread and a connection of its own. A frame can block inside the GPU
// driver for good once the window it presents to is destroyed (Mesa's software presentation waits
// on a fence that never signals), so the run must also be able to end without the main thread:
// past a short grace period the watchdog ends the process itself, with the status and message the
// main thread would have given. (A stop signal has a guard of its own, start_stop_guard.)
class Watchdog {
  public:
    Watchdog(Window window) : window_(window) {
        thread_ = std::thread([this] { watch(); });
    }
    ~Watchdog() {
        done_.store(true);
        thread_.join();
    }

  private:
    void watch() {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return;
        XSelectInput(display, window_, StructureNotifyMask);
        XSync(display, False);
        int64_t deadline = 0;
        while (!done_.load()) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, deadline ? 20 : 100);
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == DestroyNotify && event.xdestroywindow.window == window_ && !deadline)
                    deadline = monotonic_nanoseconds() + 300'000'000;
            }
            if (deadline && monotonic_nanoseconds() > deadline && claim_the_end()) {
                // The daemon sends its SIGTERM before it destroys the window: then this is the stop.
                if (stop_requested()) _exit(0);
                write_error_line("norvy-saver: " + window_gone(window_) + "\n");
                _exit(1);
            }
        }
        XCloseDisplay(display);
    }

    Window window_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class XlibShell final : public Shell {
  public:
    explicit XlibShell(Display* display) : display_(display) {}
    ~XlibShell() override {
        watchdog_.reset();
        XCloseDisplay(display_);
    }

    void run(App& app) override {
        app.resumed();
        if (!mapped_ && window_) app.window_event(window_, {WindowEvent::Visibility{false}});
        while (!ended_) {
            while (!ended_ && XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.xany.window != window_) continue;
                if (event.type == ConfigureNotify) {
                    const PixelSize size{static_cast<uint32_t>(std::max(event.xconfigure.width, 0)),
                                         static_cast<uint32_t>(std::max(event.xconfigure.height, 0))};
                    size_ = size;
                    app.window_event(window_, {WindowEvent::Resized{size}});
                } else if (event.type == DestroyNotify) {
                    app.window_event(window_, {WindowEvent::Destroyed{}});
                } else if (event.type == MapNotify || event.type == UnmapNotify || event.type == VisibilityNotify) {
                    // The settings dialog's preview on a hidden page, the daemon's window unmapped:
                    // nothing to draw until it shows again.
                    if (event.type == VisibilityNotify) fully_covered_ = event.xvisibility.state == VisibilityFullyObscured;
                    if (event.type != VisibilityNotify) mapped_ = event.type == MapNotify;
                    app.window_event(window_, {WindowEvent::Visibility{mapped_ && !fully_covered_}});
                }
            }
            if (stop_requested()) app.stop();
            if (ended_) break;
            const int64_t now = monotonic_nanoseconds();
            const int64_t wait = schedule_.wait(now);
            if (wait == 0) {
                // No faster than the display refreshes, even where presenting doesn't wait for it.
                if (!schedule_.take_due(now, [this](WindowId) { return refresh_; }).empty())
                    app.window_event(window_, {WindowEvent::RedrawRequested{}});
            } else {
                // Wait for the server, a stop signal or the next frame's time.
                pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stop_signal_fd(), POLLIN, 0}};
                timespec limit{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
                ppoll(fds, 2, wait < 0 ? nullptr : &limit, nullptr);
            }
        }
    }

    size_t monitor_count() override { return 0; }

    std::variant<WindowId, std::string> make_window(const WindowRequest& request) override {
        if (request.kind != WindowRequest::Kind::Foreign)
            return std::string("this window shell only draws in another window");
        uint64_t target = request.foreign;
        if (target == 0) {
            // How the XScreenSaver daemon hands a hack its window; without it, the root window.
            const char* named = std::getenv("XSCREENSAVER_WINDOW");
            if (named && *named) {
                const auto parsed = parse_window_id(named);
                if (!parsed || *parsed == 0) {
                    return "XSCREENSAVER_WINDOW is not a window: " + std::string(named);
                }
                target = *parsed;
            } else {
                target = DefaultRootWindow(display_);
            }
        }
        if (target > 0xFFFFFFFFull) return "there is no window " + window_name(target);

        const int errors = x_error_count();
        XSync(display_, False);
        XWindowAttributes attributes{};
        const Status found = XGetWindowAttributes(display_, static_cast<Window>(target), &attributes);
        // Our own interest in its size and its end; other clients' masks on it are untouched.
        if (found) XSelectInput(display_, static_cast<Window>(target), StructureNotifyMask | VisibilityChangeMask);
        XSync(display_, False);
        if (!found || x_error_count() != errors) return "there is no window " + window_name(target);

        window_ = static_cast<Window>(target);
        mapped_ = attributes.map_state == IsViewable;
        watchdog_ = std::make_unique<Watchdog>(window_);
        size_ = {static_cast<uint32_t>(std::max(attributes.width, 0)),
                 static_cast<uint32_t>(std::max(attributes.height, 0))};
        return static_cast<WindowId>(window_);
    }

    void show_pointer(WindowId, bool) override {}
    // The daemon owns the window's input.
    std::optional<std::string> take_input() override { return std::nullopt; }
    std::optional<std::pair<double, double>> pointer_position() override { return std::nullopt; }
    PixelSize inner_size(WindowId) override { return size_; }
    double scale_factor(WindowId) override { return scale_; }
    void request_redraw(WindowId) override { schedule_.ask(window_); }
    void close_window(WindowId) override { end(); }
    void end() override { ended_ = true; }

    std::variant<std::unique_ptr<Canvas>, std::string> make_canvas(WindowId, PixelSize size) override {
        return canvas_for_xlib_window(display_, window_, size);
    }

    double scale_ = 1.0;
    double refresh_ = 0;  // Hz of the fastest monitor; 0 when none says

  private:
    Display* display_;
    Window window_ = 0;
    PixelSize size_;
    std::unique_ptr<Watchdog> watchdog_;
    RedrawSchedule schedule_;
    bool mapped_ = true;
    bool fully_covered_ = false;
    bool ended_ = false;
};

}  // namespace

std::variant<std::unique_ptr<Shell>, std::string> make_xlib_shell() {
    // The GPU driver's presentation may talk to the X server from threads of its own.
    XInitThreads();
    install_x_error_handlers();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        const char* name = XDisplayName(nullptr);
        if (!name || !*name) return std::string("no X display: DISPLAY is not set");
        return "can't open the X display " + std::string(name);
    }
    auto shell = std::make_unique<XlibShell>(display);
    shell->scale_ = desktop_scale(display);
    shell->refresh_ = fastest_refresh(x_monitors(display));
    return std::unique_ptr<Shell>(std::move(shell));
}
