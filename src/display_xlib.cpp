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

namespace {

// X errors are counted, never fatal: a window that vanished is reported as such.
int x_errors = 0;
extern "C" int on_x_error(Display*, XErrorEvent*) {
    ++x_errors;
    return 0;
}
extern "C" int on_x_io_error(Display*) {
    std::fputs("norvy-saver: the connection to the X server was lost\n", stderr);
    _exit(1);
}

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

// Watches the window and the stop signals from a thread and a connection of its own. A frame can
// block inside the GPU driver for good once the window it presents to is destroyed (Mesa's
// software presentation waits on a fence that never signals), so the run must also be able to end
// without the main thread: past a short grace period the watchdog ends the process itself, with
// the status and message the main thread would have given.
class Watchdog {
  public:
    Watchdog(Window window) : window_(window) {
        thread_ = std::thread([this] { watch(); });
    }
    ~Watchdog() {
        claim();
        thread_.join();
    }
    // The main thread has finished; true when it may report and exit as usual. False means the
    // watchdog is ending the process this very moment.
    bool claim() { return !claimed_.exchange(true); }

  private:
    void watch() {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return;
        XSelectInput(display, window_, StructureNotifyMask);
        XSync(display, False);
        bool gone = false;
        int64_t deadline = 0;
        while (!claimed_.load()) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 20);
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == DestroyNotify && event.xdestroywindow.window == window_ && !deadline) {
                    gone = true;
                    deadline = monotonic_nanoseconds() + 300'000'000;
                }
            }
            if (!deadline && stop_requested()) deadline = monotonic_nanoseconds() + 350'000'000;
            if (deadline && monotonic_nanoseconds() > deadline && !claimed_.exchange(true)) {
                if (gone) {
                    const std::string line = "norvy-saver: " + window_gone(window_) + "\n";
                    [[maybe_unused]] auto written = write(2, line.data(), line.size());
                }
                _exit(gone ? 1 : 0);
            }
        }
        XCloseDisplay(display);
    }

    Window window_;
    std::atomic<bool> claimed_{false};
    std::thread thread_;
};

class XlibShell final : public Shell {
  public:
    explicit XlibShell(Display* display) : display_(display) {}
    ~XlibShell() override { XCloseDisplay(display_); }

    void run(App& app) override {
        app.resumed();
        while (!ended_) {
            while (!ended_ && XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == ConfigureNotify && event.xconfigure.window == window_) {
                    const PixelSize size{static_cast<uint32_t>(std::max(event.xconfigure.width, 0)),
                                         static_cast<uint32_t>(std::max(event.xconfigure.height, 0))};
                    size_ = size;
                    app.window_event(window_, {WindowEvent::Resized{size}});
                } else if (event.type == DestroyNotify && event.xdestroywindow.window == window_) {
                    app.window_event(window_, {WindowEvent::Destroyed{}});
                }
            }
            if (stop_requested()) app.stop();
            if (ended_) break;
            if (pending_) {
                pending_ = false;
                app.window_event(window_, {WindowEvent::RedrawRequested{}});
            } else {
                // Nothing to draw: wait for the server, waking now and then for a stop signal.
                pollfd fd{ConnectionNumber(display_), POLLIN, 0};
                poll(&fd, 1, 100);
            }
        }
        // The GPU objects go while the watchdog still guards against a driver that hangs.
        app.release();
        if (watchdog_ && !watchdog_->claim()) {
            for (;;)
                pause();
        }
        watchdog_.reset();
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

        const int errors = x_errors;
        XSync(display_, False);
        XWindowAttributes attributes{};
        const Status found = XGetWindowAttributes(display_, static_cast<Window>(target), &attributes);
        // Our own interest in its size and its end; other clients' masks on it are untouched.
        if (found) XSelectInput(display_, static_cast<Window>(target), StructureNotifyMask);
        XSync(display_, False);
        if (!found || x_errors != errors) return "there is no window " + window_name(target);

        window_ = static_cast<Window>(target);
        watchdog_ = std::make_unique<Watchdog>(window_);
        size_ = {static_cast<uint32_t>(std::max(attributes.width, 0)),
                 static_cast<uint32_t>(std::max(attributes.height, 0))};
        return static_cast<WindowId>(window_);
    }

    void show_pointer(WindowId, bool) override {}
    PixelSize inner_size(WindowId) override { return size_; }
    double scale_factor(WindowId) override { return scale_; }
    void request_redraw(WindowId) override { pending_ = true; }
    void close_window(WindowId) override { end(); }
    void end() override { ended_ = true; }

    std::variant<std::unique_ptr<Canvas>, std::string> make_canvas(WindowId, PixelSize size) override {
        return canvas_for_xlib_window(display_, window_, size);
    }

    double scale_ = 1.0;

  private:
    Display* display_;
    Window window_ = 0;
    PixelSize size_;
    std::unique_ptr<Watchdog> watchdog_;
    bool pending_ = false;
    bool ended_ = false;
};

}  // namespace

std::variant<std::unique_ptr<Shell>, std::string> make_xlib_shell() {
    // The GPU driver's presentation may talk to the X server from threads of its own.
    XInitThreads();
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_x_io_error);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        const char* name = XDisplayName(nullptr);
        if (!name || !*name) return std::string("no X display: DISPLAY is not set");
        return "can't open the X display " + std::string(name);
    }
    auto shell = std::make_unique<XlibShell>(display);
    shell->scale_ = desktop_scale(display);
    return std::unique_ptr<Shell>(std::move(shell));
}
