// The X11 shell, on Xlib alone and one connection to the server: the saver's windows over every
// monitor of every screen of the display, the ordinary window, and another program's window drawn
// into, the way the XScreenSaver daemon runs its hacks.
//
// The saver's windows are override-redirect, out of any window manager's hands as X screen
// savers' are, placed over each monitor by us and following RandR. The keyboard and the pointer are
// grabbed on the root window, which no program can unmap, so that no key reaches another program
// at any moment. The pointer stays where it is and the server's own settings as they are. A saver
// window that another program unmaps, moves or covers is put back and raised again. Nothing is
// drawn while a window can't be seen, while no monitor is on, or while the server's own screen saver
// is on (the MIT-SCREEN-SAVER extension tells).
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop_shell.h"
#include "display.h"

namespace {

std::atomic<int> x_errors{0};

extern "C" int on_x_error(Display*, XErrorEvent*) {
    x_errors.fetch_add(1);
    return 0;
}

// Xlib's own handler prints its message and exits; ours says it the program's way, once, however
// many connections (the watchdog's, the window watch's) find the server gone.
extern "C" int on_x_io_error(Display*) {
    if (!claim_the_end()) await_the_end();
    if (stop_requested()) _exit(0);
    write_error_line("norvy-saver: the connection to the X server was lost\n");
    _exit(1);
}

void sleep_ms(long ms) {
    timespec pause{0, ms * 1000000L};
    nanosleep(&pause, nullptr);
}

// A mode's refresh rate in Hz, from its pixel clock and totals; 0 when it has none (Xvfb).
double refresh_of(const XRRModeInfo& mode) {
    double lines = mode.vTotal;
    if (mode.modeFlags & RR_DoubleScan) lines *= 2;
    if (mode.modeFlags & RR_Interlace) lines /= 2;
    if (!mode.hTotal || lines <= 0) return 0;
    return static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * lines);
}

// Protocol errors are counted, never fatal (a window may vanish under any request); a connection
// lost for good ends the process with one line of ours (status 1, or 0 once a stop was asked for).
void install_x_error_handlers() {
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_x_io_error);
}

int x_error_count() { return x_errors.load(); }

// One screen's monitors, RandR 1.5's, or nothing when RandR can't say.
std::optional<std::vector<MonitorArea>> randr_monitors(Display* display, int screen) {
    const Window root = RootWindow(display, screen);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &event_base, &error_base) || !XRRQueryVersion(display, &major, &minor) ||
        (major == 1 && minor < 5))
        return std::nullopt;
    // The refresh rate of each active CRTC, for the monitors drawn by it.
    std::map<RROutput, double> rates;
    if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root)) {
        for (int c = 0; c < resources->ncrtc; ++c) {
            XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, resources->crtcs[c]);
            if (!crtc) continue;
            for (int m = 0; m < resources->nmode; ++m) {
                if (resources->modes[m].id != crtc->mode) continue;
                for (int o = 0; o < crtc->noutput; ++o)
                    rates[crtc->outputs[o]] = refresh_of(resources->modes[m]);
            }
            XRRFreeCrtcInfo(crtc);
        }
        XRRFreeScreenResources(resources);
    }
    int count = -1;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
    // Every monitor off: no list at all, and a count of 0 (not a screen RandR can't speak for).
    if (!monitors) return count == 0 ? std::optional<std::vector<MonitorArea>>(std::vector<MonitorArea>{}) : std::nullopt;
    std::vector<MonitorArea> areas;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        if (m.width <= 0 || m.height <= 0) continue;
        MonitorArea area;
        // Names are the outputs' on each screen (Xvfb calls every screen's output "screen").
        area.key = static_cast<uint64_t>(m.name) | static_cast<uint64_t>(screen) << 32;
        area.screen = screen;
        area.x = m.x;
        area.y = m.y;
        area.width = static_cast<uint32_t>(m.width);
        area.height = static_cast<uint32_t>(m.height);
        for (int o = 0; o < m.noutput; ++o) {
            auto rate = rates.find(m.outputs[o]);
            if (rate != rates.end()) area.refresh = std::max(area.refresh, rate->second);
        }
        if (m.primary) {
            areas.insert(areas.begin(), area);
        } else {
            areas.push_back(area);
        }
    }
    XRRFreeMonitors(monitors);
    return areas;
}

MonitorArea x_whole_screen(Display* display, int screen) {
    MonitorArea whole;
    whole.screen = screen;
    whole.width = static_cast<uint32_t>(DisplayWidth(display, screen));
    whole.height = static_cast<uint32_t>(DisplayHeight(display, screen));
    return whole;
}

std::vector<MonitorArea> x_monitors(Display* display) {
    std::vector<MonitorArea> areas;
    const int first = DefaultScreen(display);
    for (int i = 0; i < ScreenCount(display); ++i) {
        const int screen = (first + i) % ScreenCount(display);
        if (auto found = randr_monitors(display, screen)) {
            areas.insert(areas.end(), found->begin(), found->end());
        } else {
            areas.push_back(x_whole_screen(display, screen));
        }
    }
    return areas;
}

std::pair<double, double> x_pointer(Display* display) {
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
    int screen = 0;
    for (int s = 0; s < ScreenCount(display); ++s) {
        if (RootWindow(display, s) == root) screen = s;
    }
    constexpr double apart = 1 << 20;  // beyond any screen's width
    return {x + apart * screen, y};
}

bool x_is_xwayland(Display* display) {
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(display, "XWAYLAND", &opcode, &event, &error);
}

unsigned long x_keysym(Display* display, int keycode) {
    if (keycode < 8 || keycode > 255) return NoSymbol;
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    // Read afresh: a layout changed with setxkbmap or xmodmap counts from the next key on.
    XkbDescPtr keyboard = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!keyboard) return XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), state.group, 0);
    const KeyCode code = static_cast<KeyCode>(keycode);
    KeySym sym = NoSymbol;
    const int groups = XkbKeyNumGroups(keyboard, code);
    if (groups > 0) {
        int group = state.group;
        // A group beyond the key's own wraps, as the server does by default.
        if (group >= groups) group %= groups;
        if (XkbKeyGroupWidth(keyboard, code, group) > 0) sym = XkbKeySymEntry(keyboard, code, 0, group);
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return sym;
}

// Keyboard and pointer, taken for `window` on `display` (whose client then gets every key and
// button), the pointer showing `cursor`. Another client's grab is waited out for a little while;
// nothing, or why they can't be had.
std::optional<std::string> x_grab_input(Display* display, Window window, Cursor cursor) {
    // Another client's grab (a menu held open, a window manager's key chord) usually ends in
    // moments; a second is waited out, then the saver does not start.
    constexpr int tries = 40;
    constexpr long wait_ms = 25;
    int keyboard = GrabNotViewable, mouse = GrabNotViewable;
    for (int i = 0; i < tries; ++i) {
        if (keyboard != GrabSuccess)
            keyboard = XGrabKeyboard(display, window, True, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (mouse != GrabSuccess)
            mouse = XGrabPointer(display, window, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                 GrabModeAsync, GrabModeAsync, None, cursor, CurrentTime);
        if (keyboard == GrabSuccess && mouse == GrabSuccess) return std::nullopt;
        sleep_ms(wait_ms);
    }
    if (keyboard == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
    if (mouse == GrabSuccess) XUngrabPointer(display, CurrentTime);
    XFlush(display);
    return std::string(keyboard != GrabSuccess ? "the keyboard is held by another program"
                                               : "the pointer is held by another program");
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

// Watches another program's window from a thread and a connection of its own. A frame can block
// inside the GPU driver for good once the window it presents to is destroyed (Mesa's software
// presentation waits on a fence that never signals), so the run must also be able to end without
// the main thread: past a short grace period the watchdog ends the process itself, with the status
// and message the main thread would have given. (A stop signal has a guard of its own,
// start_stop_guard.)
class Watchdog {
  public:
    explicit Watchdog(Window window) : window_(window) {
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

// A window covered by another is raised again, but not more often than this (two programs that
// both keep themselves on top would otherwise trade places without end).
constexpr int64_t raise_interval = 200'000'000;

// What the shell knows of one window.
struct XWindow {
    Window xid = 0;
    bool ours = true;  // false: another program's, drawn into, never destroyed or grabbed
    PixelSize size;
    bool mapped = true;
    int visibility = VisibilityUnobscured;
    bool unmapped = false;   // by another program since the last look
    bool displaced = false;  // moved or resized by another program since the last look
    std::unique_ptr<Watchdog> watchdog;  // another program's window
};

constexpr long saver_events = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                              StructureNotifyMask | VisibilityChangeMask;

class X11Shell final : public DesktopShell<XWindow> {
  public:
    explicit X11Shell(Display* display) : display_(display) {
        xwayland_ = x_is_xwayland(display_);
        scale_ = desktop_scale(display_);
        wm_protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
        wm_delete_window_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        int error_base = 0;
        if (XRRQueryExtension(display_, &randr_event_base_, &error_base)) {
            for (int screen = 0; screen < ScreenCount(display_); ++screen)
                XRRSelectInput(display_, RootWindow(display_, screen),
                               RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        } else {
            randr_event_base_ = -1;
        }
        // The server's own screen saver: while it is on (blanking or showing its pattern), nothing
        // of ours can be seen.
        if (XScreenSaverQueryExtension(display_, &saver_event_base_, &error_base)) {
            for (int screen = 0; screen < ScreenCount(display_); ++screen)
                XScreenSaverSelectInput(display_, RootWindow(display_, screen), ScreenSaverNotifyMask);
            if (XScreenSaverInfo* info = XScreenSaverAllocInfo()) {
                if (XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info))
                    server_saver_on_ = info->state == ScreenSaverOn;
                XFree(info);
            }
        } else {
            saver_event_base_ = -1;
        }
        find_monitors();
    }

    ~X11Shell() override {
        for (auto& [id, e] : windows_)
            close_native(e.native);
        windows_.clear();
        for (auto& [screen, cursor] : blank_cursors_)
            XFreeCursor(display_, cursor);
        XCloseDisplay(display_);
    }

    void show_pointer(WindowId id, bool visible) override {
        auto found = windows_.find(id);
        if (found == windows_.end() || !found->second.native.ours) return;
        const Window xid = found->second.native.xid;
        if (visible) {
            XUndefineCursor(display_, xid);
        } else {
            XDefineCursor(display_, xid, blank_cursor(found->second.screen));
        }
        XFlush(display_);
    }

    std::optional<std::pair<double, double>> pointer_position() override {
        // XWayland learns where the pointer is only once it enters one of its windows.
        if (xwayland_) return std::nullopt;
        pointer_seen_ = x_pointer(display_);
        return pointer_seen_;
    }

    PixelSize inner_size(WindowId id) override {
        auto found = windows_.find(id);
        return found == windows_.end() ? PixelSize{} : found->second.native.size;
    }

    double scale_factor(WindowId) override { return scale_; }

    std::variant<std::unique_ptr<Canvas>, std::string> make_canvas(WindowId id, PixelSize size) override {
        auto found = windows_.find(id);
        if (found == windows_.end()) return std::string("the window is gone");
        const Window xid = found->second.native.xid;
        auto made = canvas_for_xlib_window(display_, xid, size);
        // A window that went away during the set-up (the daemon deactivating at once) is what
        // failed, whatever the GPU library made of it.
        if (std::holds_alternative<std::string>(made) && gone(xid)) return window_gone(xid);
        return made;
    }

  protected:
    std::vector<MonitorArea> monitors_now() override { return x_monitors(display_); }

    // Every monitor is off: the window waits over the whole screen, drawing nothing, holding the
    // input, until one comes.
    std::optional<MonitorArea> whole_desktop() override { return x_whole_screen(display_, DefaultScreen(display_)); }

    std::variant<XWindow, std::string> open_window(WindowId& id, const WindowRequest& request,
                                                   const std::optional<MonitorArea>& area) override {
        switch (request.kind) {
            case WindowRequest::Kind::FullScreen:
                return saver_window(request, *area);
            case WindowRequest::Kind::Normal:
                return ordinary_window(request);
            case WindowRequest::Kind::Foreign:
                break;
        }
        return foreign_window(id, request);
    }

    void close_native(XWindow& w) override {
        if (w.ours) {
            XDestroyWindow(display_, w.xid);
        } else {
            // Our interest in it ends; other clients' masks on it are untouched.
            XSelectInput(display_, w.xid, NoEventMask);
            w.watchdog.reset();
        }
        XFlush(display_);
    }

    void place(Entry& e) override {
        if (!e.area) return;
        XMoveResizeWindow(display_, e.native.xid, e.area->x, e.area->y, e.area->width, e.area->height);
        XRaiseWindow(display_, e.native.xid);
        XFlush(display_);
    }

    // On the root window of the holder's screen: a grab on a window of ours would end when another
    // program unmaps it.
    std::optional<std::string> grab_input(Entry& holder) override {
        return x_grab_input(display_, RootWindow(display_, holder.screen), blank_cursor(holder.screen));
    }

    bool can_be_seen(const Entry& e) override {
        return !server_saver_on_ && e.native.mapped && e.native.visibility != VisibilityFullyObscured;
    }

    int64_t next_look(int64_t now) override {
        if (!restack_wanted_) return -1;
        return std::max<int64_t>(0, raised_at_ + raise_interval - now);
    }

    void wait_for_events(int64_t nanoseconds) override {
        if (nanoseconds == 0 || XEventsQueued(display_, QueuedAfterFlush) > 0) return;
        pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stop_signal_fd(), POLLIN, 0}};
        timespec limit{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
        ppoll(fds, 2, nanoseconds < 0 ? nullptr : &limit, nullptr);
    }

    void dispatch_events() override {
        while (!ended_ && XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            handle(event);
        }
        follow_pointer();
    }

    // Another program unmapped, moved or covered the saver: it is shown, put back and raised again.
    // Covering windows are covered again at most every raise_interval, and looked for again after
    // each raise, so that one that raises itself whenever it is covered stays covered all the same.
    void watch_desktop() override {
        for (auto& [id, e] : windows_) {
            XWindow& w = e.native;
            const bool unmapped = std::exchange(w.unmapped, false);
            const bool displaced = std::exchange(w.displaced, false);
            if (!e.saver() || !e.area) continue;
            if (unmapped) {
                XMapRaised(display_, w.xid);
                restack_wanted_ = true;
            }
            if (displaced) place(e);
        }
        const int64_t now = monotonic_nanoseconds();
        if (restack_wanted_ && now - raised_at_ >= raise_interval) {
            restack_wanted_ = false;
            for (auto& [id, e] : windows_) {
                if (!e.saver() || !e.area || !covered_by_another(e.native.xid, e.screen)) continue;
                XRaiseWindow(display_, e.native.xid);
                raised_at_ = now;
                restack_wanted_ = true;
            }
        }
        XFlush(display_);
    }

  private:
    Cursor blank_cursor(int screen) {
        auto found = blank_cursors_.find(screen);
        if (found != blank_cursors_.end()) return found->second;
        // A cursor of one transparent pixel.
        const char blank = 0;
        const Pixmap pixmap = XCreateBitmapFromData(display_, RootWindow(display_, screen), &blank, 1, 1);
        XColor black{};
        const Cursor cursor = XCreatePixmapCursor(display_, pixmap, pixmap, &black, &black, 0, 0);
        XFreePixmap(display_, pixmap);
        blank_cursors_[screen] = cursor;
        return cursor;
    }

    bool gone(Window xid) {
        const int errors = x_error_count();
        XWindowAttributes attributes{};
        const Status found = XGetWindowAttributes(display_, xid, &attributes);
        XSync(display_, False);
        return !found || x_error_count() != errors;
    }

    bool ours(Window xid) const {
        return std::any_of(windows_.begin(), windows_.end(),
                           [&](const auto& w) { return w.second.native.ours && w.second.native.xid == xid; });
    }

    int screen_of_root(Window xid) const {
        for (int screen = 0; screen < ScreenCount(display_); ++screen) {
            if (RootWindow(display_, screen) == xid) return screen;
        }
        return -1;
    }

    // Whether a window not ours lies above the saver window, shown and overlapping it.
    bool covered_by_another(Window xid, int screen) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display_, RootWindow(display_, screen), &root, &parent, &children, &count)) return false;
        XWindowAttributes mine{};
        bool covered = false;
        bool above = false;
        if (XGetWindowAttributes(display_, xid, &mine)) {
            for (unsigned i = 0; i < count && !covered; ++i) {
                if (children[i] == xid) {
                    above = true;
                    continue;
                }
                if (!above || ours(children[i])) continue;
                XWindowAttributes other{};
                if (!XGetWindowAttributes(display_, children[i], &other) || other.map_state != IsViewable ||
                    other.c_class != InputOutput)
                    continue;
                covered = other.x < mine.x + mine.width && mine.x < other.x + other.width + 2 * other.border_width &&
                          other.y < mine.y + mine.height && mine.y < other.y + other.height + 2 * other.border_width;
            }
        }
        if (children) XFree(children);
        return covered;
    }

    // Maps and raises a window just made; false, and the window gone, when the server refused any
    // of it (more protocol errors than `errors`).
    bool shown(Window xid, int errors) {
        XMapRaised(display_, xid);
        XSync(display_, False);
        if (x_error_count() == errors) return true;
        XDestroyWindow(display_, xid);
        XFlush(display_);
        return false;
    }

    // Names the window as every tool reads it.
    void name(Window xid, const std::string& title) {
        XStoreName(display_, xid, title.c_str());
        XChangeProperty(display_, xid, XInternAtom(display_, "_NET_WM_NAME", False),
                        XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
        XClassHint hint{};
        char res_name[] = "norvy-saver", res_class[] = "Norvy";
        hint.res_name = res_name;
        hint.res_class = res_class;
        XSetClassHint(display_, xid, &hint);
    }

    // A black window over the monitor, out of any window manager's hands, its pointer hidden. It
    // does not take the focus: the grab brings the keys, and the focus stays with the window that
    // had it, to go back to.
    std::variant<XWindow, std::string> saver_window(const WindowRequest& request, const MonitorArea& area) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(display_, area.screen);
        attributes.cursor = blank_cursor(area.screen);
        attributes.event_mask = saver_events;
        const int errors = x_error_count();
        const Window xid = XCreateWindow(display_, RootWindow(display_, area.screen), area.x, area.y, area.width,
                                         area.height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                         CWOverrideRedirect | CWBackPixel | CWCursor | CWEventMask, &attributes);
        name(xid, request.title);
        if (!shown(xid, errors)) return std::string("the window can't be made");
        // Windows mapped, raised or moved over it later are seen on the root window.
        if (watched_roots_.insert(area.screen).second) {
            XSelectInput(display_, RootWindow(display_, area.screen), SubstructureNotifyMask);
            XFlush(display_);
        }
        XWindow w;
        w.xid = xid;
        w.size = {area.width, area.height};
        return w;
    }

    // The ordinary window: the size asked for in logical units, at the desktop's scale; the window
    // manager's close button asks it to close.
    std::variant<XWindow, std::string> ordinary_window(const WindowRequest& request) {
        const int screen = DefaultScreen(display_);
        const PixelSize size{std::max(1u, static_cast<uint32_t>(request.width * scale_ + 0.5)),
                             std::max(1u, static_cast<uint32_t>(request.height * scale_ + 0.5))};
        XSetWindowAttributes attributes{};
        attributes.background_pixel = BlackPixel(display_, screen);
        attributes.event_mask = saver_events | FocusChangeMask;
        const int errors = x_error_count();
        const Window xid = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, size.width, size.height, 0,
                                         CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask,
                                         &attributes);
        name(xid, request.title);
        XSetWMProtocols(display_, xid, &wm_delete_window_, 1);
        const long pid = getpid();
        XChangeProperty(display_, xid, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        XWMHints hints{};
        hints.flags = InputHint | StateHint;
        hints.input = True;
        hints.initial_state = NormalState;
        XSetWMHints(display_, xid, &hints);
        if (!shown(xid, errors)) return std::string("the window can't be made");
        XWindow w;
        w.xid = xid;
        w.size = size;
        w.mapped = false;  // until the server (or the window manager) maps it
        ordinary_ = xid;
        return w;
    }

    // Another program's window (XScreenSaver's), followed in size and visibility until it goes.
    std::variant<XWindow, std::string> foreign_window(WindowId& id, const WindowRequest& request) {
        uint64_t target = request.foreign;
        if (request.root) {
            // How the XScreenSaver daemon hands a hack its window; without it, the root window.
            const char* named = std::getenv("XSCREENSAVER_WINDOW");
            if (named && *named) {
                const auto parsed = parse_window_id(named);
                if (!parsed || *parsed == 0) return "XSCREENSAVER_WINDOW is not a window: " + std::string(named);
                target = *parsed;
            } else {
                target = DefaultRootWindow(display_);
            }
        }
        if (target > 0xFFFFFFFFull) return "there is no window " + window_name(target);

        const int errors = x_error_count();
        XSync(display_, False);
        XWindowAttributes attributes{};
        const Window xid = static_cast<Window>(target);
        const Status found = XGetWindowAttributes(display_, xid, &attributes);
        // Our own interest in its size and its end; other clients' masks on it are untouched.
        if (found) XSelectInput(display_, xid, StructureNotifyMask | VisibilityChangeMask);
        XSync(display_, False);
        if (!found || x_error_count() != errors) return "there is no window " + window_name(target);
        if (attributes.c_class == InputOnly) {
            XSelectInput(display_, xid, NoEventMask);
            return "the window " + window_name(target) + " takes input only: nothing can be drawn in it";
        }

        XWindow w;
        w.xid = xid;
        w.ours = false;
        // The settings dialog's preview on a hidden page, the daemon's window unmapped: nothing to
        // draw until it shows again.
        w.mapped = attributes.map_state == IsViewable;
        w.size = {static_cast<uint32_t>(std::max(attributes.width, 0)),
                  static_cast<uint32_t>(std::max(attributes.height, 0))};
        w.watchdog = std::make_unique<Watchdog>(xid);
        id = static_cast<WindowId>(xid);  // the id the messages name
        return w;
    }

    WindowId id_of(Window xid) const {
        for (const auto& [id, e] : windows_) {
            if (e.native.xid == xid) return id;
        }
        return 0;
    }

    void handle(const XEvent& event) {
        if (randr_event_base_ >= 0 && (event.type == randr_event_base_ + RRScreenChangeNotify ||
                                       event.type == randr_event_base_ + RRNotify)) {
            XRRUpdateConfiguration(const_cast<XEvent*>(&event));
            monitors_changed_ = true;
            screen_changed_ = true;
            return;
        }
        if (saver_event_base_ >= 0 && event.type == saver_event_base_ + ScreenSaverNotify) {
            server_saver_on_ = reinterpret_cast<const XScreenSaverNotifyEvent&>(event).state != ScreenSaverOff;
            return;
        }
        WindowId id = id_of(event.xany.window);
        if (!id && screen_of_root(event.xany.window) >= 0) {
            // Another window mapped, raised or moved: the saver may be covered.
            if ((event.type == MapNotify && !ours(event.xmap.window)) ||
                (event.type == ConfigureNotify && !ours(event.xconfigure.window)) ||
                (event.type == CirculateNotify && !ours(event.xcirculate.window))) {
                restack_wanted_ = true;
                return;
            }
            // Keys and buttons that no window of ours would get come to the grab's root window.
            id = input_holder_;
        }
        if (!id) return;
        Entry& e = windows_.at(id);
        XWindow& w = e.native;
        switch (event.type) {
            case KeyPress:
            case KeyRelease:
                deliver(id, {WindowEvent::Key{x_keysym(display_, static_cast<int>(event.xkey.keycode)) == XK_Escape,
                                              event.xkey.send_event != False}});
                break;
            case ButtonPress:
            case ButtonRelease:
                if (event.xbutton.button >= 4 && event.xbutton.button <= 7) {
                    if (event.type == ButtonPress) deliver(id, {WindowEvent::Wheel{}});
                } else {
                    deliver(id, {WindowEvent::Button{}});
                }
                break;
            case MotionNotify:
                // The saver asks the server where the pointer is instead (follow_pointer), which also
                // sees moves on the display's other screens; XWayland can't be asked, so there the
                // reports are all there is.
                if (!e.saver() || xwayland_) {
                    deliver(id, {WindowEvent::PointerMoved{static_cast<double>(event.xmotion.x_root),
                                                           static_cast<double>(event.xmotion.y_root)}});
                }
                break;
            case ConfigureNotify: {
                if (event.xconfigure.window != w.xid) break;
                const PixelSize size{static_cast<uint32_t>(std::max(event.xconfigure.width, 0)),
                                     static_cast<uint32_t>(std::max(event.xconfigure.height, 0))};
                if (e.saver() && e.area &&
                    (event.xconfigure.x != e.area->x || event.xconfigure.y != e.area->y ||
                     size.width != e.area->width || size.height != e.area->height))
                    w.displaced = true;
                if (!(size == w.size)) {
                    w.size = size;
                    deliver(id, {WindowEvent::Resized{size}});
                }
                break;
            }
            case MapNotify:
                if (event.xmap.window != w.xid) break;
                w.mapped = true;
                if (w.xid == ordinary_ && !focused_once_) {
                    // As toolkits do where no window manager gives it: the window shown takes the focus.
                    focused_once_ = true;
                    XSetInputFocus(display_, w.xid, RevertToParent, CurrentTime);
                }
                break;
            case UnmapNotify:
                if (event.xunmap.window != w.xid) break;
                w.mapped = false;
                w.unmapped = true;
                break;
            case VisibilityNotify:
                w.visibility = event.xvisibility.state;
                if (w.visibility != VisibilityUnobscured && e.saver()) restack_wanted_ = true;
                break;
            case DestroyNotify:
                if (event.xdestroywindow.window == w.xid) deliver(id, {WindowEvent::Destroyed{}});
                break;
            case ClientMessage:
                if (event.xclient.message_type == wm_protocols_ &&
                    static_cast<Atom>(event.xclient.data.l[0]) == wm_delete_window_)
                    deliver(id, {WindowEvent::CloseRequested{}});
                break;
            default:
                break;
        }
    }

    // While the saver holds the pointer, where it is is asked after every batch of events and every
    // frame (a round trip of microseconds): that sees moves on every screen of the display.
    void follow_pointer() {
        if (!input_holder_ || !pointer_seen_ || !app_ || ended_) return;
        const auto before = pointer_seen_;
        const auto now = pointer_position();
        if (now && now != before) {
            // A screen that shrank (its monitors turned off) takes the pointer with it: the server
            // moves it inside, and its news of the change came before this answer, so it has been
            // read by now, if not yet handled.
            XEvent event;
            while (randr_event_base_ >= 0 &&
                   XCheckTypedEvent(display_, randr_event_base_ + RRScreenChangeNotify, &event))
                handle(event);
            deliver(input_holder_, {WindowEvent::PointerMoved{now->first, now->second, screen_changed_}});
        }
        screen_changed_ = false;
    }

    Display* display_;
    double scale_ = 1.0;
    bool xwayland_ = false;
    int randr_event_base_ = -1;
    Atom wm_protocols_ = None, wm_delete_window_ = None;
    Window ordinary_ = 0;
    bool focused_once_ = false;
    int saver_event_base_ = -1;
    bool server_saver_on_ = false;
    std::set<int> watched_roots_;  // screens whose root tells of other windows
    bool restack_wanted_ = false;  // the saver may be covered: look, and raise it
    bool screen_changed_ = false;  // since the pointer was last asked for
    int64_t raised_at_ = 0;
    std::map<int, Cursor> blank_cursors_;
    std::optional<std::pair<double, double>> pointer_seen_;
};

}  // namespace

std::variant<std::unique_ptr<Shell>, std::string> make_x11_shell() {
    // The GPU driver's presentation may talk to the X server from threads of its own.
    XInitThreads();
    install_x_error_handlers();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        const char* name = XDisplayName(nullptr);
        if (!name || !*name) return std::string("no X display: DISPLAY is not set");
        return "can't open the X display " + std::string(name);
    }
    return std::unique_ptr<Shell>(new X11Shell(display));
}
