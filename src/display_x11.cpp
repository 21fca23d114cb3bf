#include "display_x11.h"

#include <X11/XKBlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <optional>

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

}  // namespace

void install_x_error_handlers() {
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_x_io_error);
}

int x_error_count() { return x_errors.load(); }

namespace {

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
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
    if (!monitors) return std::nullopt;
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

}  // namespace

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

Window x_cover_window(Display* display, const MonitorArea& area, const std::string& title) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display, area.screen);
    // A cursor of one transparent pixel: the pointer is hidden over the saver.
    const Window root = RootWindow(display, area.screen);
    const char blank = 0;
    const Pixmap pixmap = XCreateBitmapFromData(display, root, &blank, 1, 1);
    XColor black{};
    attributes.cursor = XCreatePixmapCursor(display, pixmap, pixmap, &black, &black, 0, 0);
    XFreePixmap(display, pixmap);
    const int errors = x_error_count();
    const Window window = XCreateWindow(display, root, area.x, area.y, area.width, area.height, 0, CopyFromParent,
                                        InputOutput, CopyFromParent,
                                        CWOverrideRedirect | CWBackPixel | CWCursor, &attributes);
    XFreeCursor(display, attributes.cursor);
    XStoreName(display, window, title.c_str());
    XMapRaised(display, window);
    XSync(display, False);
    if (x_error_count() != errors) {
        XDestroyWindow(display, window);
        return 0;
    }
    return window;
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

std::optional<std::string> x_grab_input(Display* display, Window window) {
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
                                   GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
        if (keyboard == GrabSuccess && mouse == GrabSuccess) return std::nullopt;
        sleep_ms(wait_ms);
    }
    if (keyboard == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
    if (mouse == GrabSuccess) XUngrabPointer(display, CurrentTime);
    XFlush(display);
    return std::string(keyboard != GrabSuccess ? "the keyboard is held by another program"
                                               : "the pointer is held by another program");
}

// ---- XWatch ----

std::unique_ptr<XWatch> XWatch::open() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    return std::unique_ptr<XWatch>(new XWatch(display));
}

XWatch::XWatch(Display* display) : display_(display) {
    int error_base = 0;
    if (XRRQueryExtension(display_, &randr_event_base_, &error_base)) {
        for (int screen = 0; screen < ScreenCount(display_); ++screen)
            XRRSelectInput(display_, RootWindow(display_, screen),
                           RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    } else {
        randr_event_base_ = -1;
    }
    XFlush(display_);
}

XWatch::~XWatch() { XCloseDisplay(display_); }

int XWatch::fd() const { return ConnectionNumber(display_); }

void XWatch::watch(Window window) {
    XSelectInput(display_, window, StructureNotifyMask | VisibilityChangeMask);
    XWindowAttributes attributes{};
    State state;
    if (XGetWindowAttributes(display_, window, &attributes)) state.mapped = attributes.map_state == IsViewable;
    windows_[window] = state;
}

void XWatch::forget(Window window) {
    if (windows_.erase(window)) {
        XSelectInput(display_, window, NoEventMask);
        XFlush(display_);
    }
}

bool XWatch::pending() { return XEventsQueued(display_, QueuedAfterFlush) > 0; }

XWatch::Seen XWatch::read() {
    Seen seen;
    while (XEventsQueued(display_, QueuedAfterReading) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (randr_event_base_ >= 0 && (event.type == randr_event_base_ + RRScreenChangeNotify ||
                                       event.type == randr_event_base_ + RRNotify)) {
            XRRUpdateConfiguration(&event);
            seen.monitors_changed = true;
            continue;
        }
        auto found = windows_.find(event.xany.window);
        if (found == windows_.end()) continue;
        State& state = found->second;
        switch (event.type) {
            case MapNotify:
                state.mapped = true;
                break;
            case UnmapNotify:
                state.mapped = false;
                seen.unmapped.push_back(found->first);
                break;
            case VisibilityNotify:
                state.visibility = event.xvisibility.state;
                if (state.visibility != VisibilityUnobscured) seen.covered.push_back(found->first);
                break;
            default:
                break;
        }
    }
    return seen;
}

bool XWatch::visible(Window window) const {
    auto found = windows_.find(window);
    if (found == windows_.end()) return true;
    return found->second.mapped && found->second.visibility != VisibilityFullyObscured;
}
