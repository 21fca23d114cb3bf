// What the X11 shells need of the X server beyond what GLFW gives: monitors from RandR, whether a
// window can be seen, the keyboard and pointer grabs, the pointer's place, keysyms, and one line
// of our own when the server goes away.
#pragma once

#include <X11/Xlib.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "display.h"

// Protocol errors are counted, never fatal (a window may vanish under any request); a connection
// lost for good ends the process with one line of ours (status 1, or 0 once a stop was asked for).
void install_x_error_handlers();
int x_error_count();

// The monitors of every screen of the display as RandR lists them (active ones; the default
// screen's first, its primary monitor first of all); a screen RandR can't speak for is one monitor.
std::vector<MonitorArea> x_monitors(Display* display);

// The whole of one screen as a monitor area with no monitor behind it (key 0).
MonitorArea x_whole_screen(Display* display, int screen);

// A window of ours covering `area` on any screen of the display, without GLFW (which makes windows
// on the default screen only): override-redirect, black, its pointer hidden, mapped and raised; it
// selects no input, so that the grab's window gets every key and button. 0 when it can't be made.
Window x_cover_window(Display* display, const MonitorArea& area, const std::string& title);

// Where the pointer is, in pixels, with each further screen of the display counted as lying far
// beyond the last (so that going over to another screen is a long move).
std::pair<double, double> x_pointer(Display* display);

// Whether the X server is XWayland, which only learns where the pointer is once it enters one of
// its windows.
bool x_is_xwayland(Display* display);

// The keysym that the key with this X keycode gives now, under the keyboard's current layout and
// group (level 1): how a remapped Escape is told from a moved one.
unsigned long x_keysym(Display* display, int keycode);

// Keyboard and pointer, taken for `window` on `display` (whose client then gets every key and
// button). Another client's grab is waited out for a little while; nothing, or why they can't be had.
std::optional<std::string> x_grab_input(Display* display, Window window);

// Watches our windows from a connection of its own, so that nothing GLFW reads is taken from it:
// whether each is mapped and how much of it is covered, and when the monitors change.
class XWatch {
  public:
    // Nothing when a second connection can't be opened.
    static std::unique_ptr<XWatch> open();
    ~XWatch();
    XWatch(const XWatch&) = delete;
    XWatch& operator=(const XWatch&) = delete;

    int fd() const;
    void watch(Window window);
    void forget(Window window);

    struct Seen {
        bool monitors_changed = false;
        std::vector<Window> unmapped;  // windows that were unmapped since the last read
        std::vector<Window> covered;   // partly or fully covered by another window
    };
    // Reads what came without waiting.
    Seen read();
    // A watched window is mapped and not fully covered.
    bool visible(Window window) const;
    bool pending();

  private:
    explicit XWatch(Display* display);
    struct State {
        bool mapped = true;
        int visibility = 0;  // VisibilityUnobscured, VisibilityPartiallyObscured, VisibilityFullyObscured
    };
    Display* display_;
    int randr_event_base_ = -1;
    std::map<Window, State> windows_;
};
