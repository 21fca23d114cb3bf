// The display loop: the saver on every monitor, the window, and drawing into another program's
// window (XScreenSaver's on X11, the Control Panel's preview on Windows). `App` is the loop's
// logic; it talks to a small window-shell interface, so it runs the same over X11, Cocoa, Win32
// and a test's fake shell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli.h"
#include "plan.h"
#include "show.h"

using WindowId = uint64_t;

struct PixelSize {
    uint32_t width = 0, height = 0;
    bool operator==(const PixelSize& o) const { return width == o.width && height == o.height; }
};

// A monitor's area on the desktop, in physical pixels, as a shell finds it.
struct MonitorArea {
    uint64_t key = 0;  // the same monitor keeps its key while it stays
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
    double refresh = 0;  // Hz; 0 when the display doesn't say
    int32_t screen = 0;  // which of the display's screens it is on (X11's :0.1 is screen 1)
    bool operator==(const MonitorArea& o) const {
        return key == o.key && x == o.x && y == o.y && width == o.width && height == o.height && screen == o.screen;
    }
};

// The highest refresh rate among the monitors (Hz), 0 when none says: what a window that covers
// no one monitor is paced by.
double fastest_refresh(const std::vector<MonitorArea>& areas);

// How the monitors changed under the saver's windows that cover one (each with the area it covered):
// the windows whose monitor moved or changed size, with its new area; the windows whose monitor
// went away; and the monitors (places in `now`) that none of them covers.
struct MonitorChanges {
    std::vector<std::pair<WindowId, MonitorArea>> moved;
    std::vector<WindowId> gone;
    std::vector<size_t> uncovered;
};
MonitorChanges monitor_changes(const std::vector<std::pair<WindowId, MonitorArea>>& covering,
                               const std::vector<MonitorArea>& now);

// Follows the monitors under a shell's saver windows (`windows` maps each window to its shell's
// entry, whose `area` is the monitor it covers; `covers` tells the saver windows): each window
// whose monitor moved or changed size gets the new area and is `place`d on it. What went and what
// is uncovered is left to the shell.
template <class Windows, class Covers, class Place>
MonitorChanges follow_moved_monitors(Windows& windows, const std::vector<MonitorArea>& now, Covers covers,
                                     Place place) {
    std::vector<std::pair<WindowId, MonitorArea>> covering;
    for (const auto& [id, e] : windows) {
        if (covers(e) && e.area) covering.emplace_back(id, *e.area);
    }
    MonitorChanges changes = monitor_changes(covering, now);
    for (const auto& [id, area] : changes.moved) {
        auto& e = windows.at(id);
        e.area = area;
        place(e);
    }
    return changes;
}

// What a window draws with: a Gfx on its surface, or a recorder in tests.
class Canvas {
  public:
    virtual ~Canvas() = default;
    // Draws and presents one frame of the show; false when no frame was presented.
    virtual bool draw(const Show& show, float scale) = 0;
    // A new size in physical pixels; a zero side or an unchanged size is ignored.
    virtual void resize(PixelSize size) = 0;
    // The size the surface is configured at.
    virtual PixelSize size() const = 0;
    // The GPU device is gone (a driver reset, a suspend): a new canvas is needed.
    virtual bool lost() const = 0;
};

// A window to make.
struct WindowRequest {
    enum class Kind {
        Normal,      // an ordinary window of width x height logical units
        FullScreen,  // borderless, covering one monitor
        Foreign,     // another program's window, drawn into (XScreenSaver)
    };
    Kind kind = Kind::Normal;
    std::string title = "Norvy";
    uint32_t width = 1280, height = 720;
    std::optional<size_t> monitor;  // FullScreen: which one; none for the current monitor
    uint64_t foreign = 0;           // Foreign: the window id
    bool root = false;              // Foreign: the root window, or the one XSCREENSAVER_WINDOW names
};

class App;

// A window shell: windows, the pointer, sizes, redraw requests and the event loop.
class Shell {
  public:
    virtual ~Shell() = default;
    // Runs the event loop, delivering its events to the app, until the loop is ended. Redraws are
    // delivered no faster than the display refreshes, whatever presentation does.
    virtual void run(App& app) = 0;
    virtual size_t monitor_count() = 0;
    virtual std::variant<WindowId, std::string> make_window(const WindowRequest& request) = 0;
    virtual void show_pointer(WindowId window, bool visible) = 0;
    // Takes the keyboard and the pointer for the app's windows, so that no other program gets a key
    // or a click while they cover the screen; nothing, or why they can't be had.
    virtual std::optional<std::string> take_input() = 0;
    // Where the pointer is now, in physical pixels on the desktop; none when the window system
    // can't tell until the pointer moves.
    virtual std::optional<std::pair<double, double>> pointer_position() = 0;
    virtual PixelSize inner_size(WindowId window) = 0;
    virtual double scale_factor(WindowId window) = 0;
    virtual void request_redraw(WindowId window) = 0;
    // Closes one window (its monitor went away); the loop goes on.
    virtual void close_window(WindowId window) = 0;
    // Ends the event loop; every window closes with it.
    virtual void end() = 0;
    // A new GPU instance, a surface for the window and a Gfx on it, at `size`; or the message.
    virtual std::variant<std::unique_ptr<Canvas>, std::string> make_canvas(WindowId window, PixelSize size) = 0;
};

// The events a window receives; everything else is ignored.
struct WindowEvent {
    struct Key {
        bool escape = false;
        bool synthetic = false;  // made by a program rather than typed
    };
    struct Button {};
    struct Wheel {};
    struct Touch {};
    struct PointerMoved {
        double x = 0, y = 0;  // physical pixels, on the desktop
        // The window system put it there (the screen shrank under it), not the user: it rests
        // there from now on.
        bool placed = false;
    };
    struct CloseRequested {};
    struct Destroyed {};
    struct Resized {
        PixelSize size;
    };
    struct RedrawRequested {};
    struct MonitorGone {};  // the window's monitor was unplugged or turned off
    struct Visibility {
        bool visible = true;  // false: unmapped, iconified, fully covered or on no monitor
    };
    std::variant<Key, Button, Wheel, Touch, PointerMoved, CloseRequested, Destroyed, Resized, RedrawRequested,
                 MonitorGone, Visibility>
        value;
};

// The redraws a shell has been asked for, handed out no faster than each window's display
// refreshes, even where presenting doesn't wait for it (a software driver, a tiny window): one
// schedule a window, never more than a frame behind.
class RedrawSchedule {
  public:
    // The window asks for its next frame (once, however often it asks).
    void ask(WindowId window);
    // The window is gone.
    void forget(WindowId window);
    // Nanoseconds until a redraw is due at `now`: 0 when one is, -1 when none is asked for.
    int64_t wait(int64_t now) const;
    // The windows due at `now`, in the order they asked; each one's next frame is then due a frame
    // later at its display's rate (`refresh`, Hz; 60 when the display doesn't say).
    std::vector<WindowId> take_due(int64_t now, const std::function<double(WindowId)>& refresh);

  private:
    std::vector<WindowId> asked_;
    std::map<WindowId, int64_t> due_;
};

// One --fps report line, without its newline: "59.9 fps, slowest frame 17.4 ms, Dusk".
std::string fps_line(uint32_t frames, double elapsed, double slowest, SceneId scene);

// An X window id as people write it ("0x1e00007"), and the message for a window that went away.
std::string window_name(uint64_t window);
std::string window_gone(uint64_t window);

class App {
  public:
    using Clock = std::function<int64_t()>;                       // monotonic nanoseconds
    using Report = std::function<void(const std::string& line)>;  // one --fps line, newline included

    struct Screen {
        explicit Screen(Show s) : show(std::move(s)) {}
        std::unique_ptr<Canvas> canvas;  // none while a lost device can't be made again
        PixelSize size;                  // the size drawn at, kept while there is no canvas
        Show show;
        std::optional<int64_t> last_frame;
        std::optional<int64_t> fps_since;
        uint32_t frames = 0;
        double slowest = 0;
        std::optional<int64_t> retry_gpu_at;  // a lost device is made again from then on
        bool visible = true;                  // a window that can't be seen draws nothing
    };

    App(const Options& options, Shell& shell, Clock clock, Report report);

    // The loop has started (or resumed): the windows are made the first time.
    void resumed();
    void window_event(WindowId window, const WindowEvent& event);
    // A monitor came (plugged in, turned on) with no window of ours on it: the saver covers it too.
    // `monitor` is its place in the shell's list as monitor_count() sees it now.
    void monitor_added(size_t monitor);
    // A stop signal (SIGTERM, SIGINT): the loop ends without an error.
    void stop();
    // Drops every window's show and GPU objects; the shell closes the windows after this.
    void release();

    // The saver's windows stay up, black, when no GPU can be had, and end on input as they would
    // otherwise; the run then ends with the message (on Windows, where a screen saver must blank
    // the screen whatever happens).
    void blank_without_gpu(bool blank) { blank_without_gpu_ = blank; }

    bool ended() const { return ended_; }
    const std::optional<std::string>& error() const { return error_ ? error_ : no_gpu_; }
    const std::map<WindowId, Screen>& screens() const { return screens_; }

  private:
    void end();
    void fail(std::string message);
    void redraw(WindowId id, Screen& screen);
    // Sets up the window's show (the next seed) and its GPU objects; false when the run failed.
    bool open_screen(WindowId id);

    Options options_;
    Shell& shell_;
    Clock clock_;
    Report report_;
    std::map<WindowId, Screen> screens_;
    std::optional<std::string> error_;
    std::optional<std::pair<double, double>> first_cursor_;
    int64_t settled_at_ = 0;  // pointer reports before this only set where it rests
    uint64_t windows_made_ = 0;  // window i's show is seeded with the seed + i
    bool blank_without_gpu_ = false;
    std::optional<std::string> no_gpu_;  // why the saver's windows stay black, while they do
    bool started_ = false;
    bool ended_ = false;
};

// The monotonic clock in nanoseconds.
int64_t monotonic_nanoseconds();

// Runs the display loop for the Saver, Window and Embed modes until it ends. Nothing when the user
// ended it, or the message that ends the run with status 1.
std::optional<Failure> run_display(const Options& options);

// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1/2, SIGALRM and the other signals that would end the
// process end the display loop cleanly instead (status 0, no message); SIGPIPE is ignored, so a
// broken standard error only loses lines. A SIGHUP the process was started ignoring (nohup) stays
// ignored.
void install_stop_signals();
bool stop_requested();
// Readable once a stop signal has arrived, for a loop that waits on descriptors; -1 before
// install_stop_signals.
int stop_signal_fd();
// Once a stop signal has arrived the process ends within a short grace period, whatever the main
// thread is doing (a GPU driver may block for good on a window destroyed under it). The main
// thread calls claim_the_end() when it has finished: true when it may exit as usual, false when
// the process is being ended this very moment by another thread.
void start_stop_guard();
bool claim_the_end();
// For a thread that lost the claim: the process is being ended by the one that has it.
[[noreturn]] void await_the_end();
// How long the main thread has, after a stop signal, to end the run itself. Short: the frame in
// flight at 3840x2160 on a software GPU takes longer, and what a clean end would release the
// system takes back anyway (the X server the windows and grabs, whose settings were never changed).
constexpr int64_t stop_grace_nanoseconds = 100'000'000;

// Writes one line to standard error unless that would block; a broken or stalled standard error
// loses the line, never the run.
void write_error_line(const std::string& line);

// The shells, one a platform, each in its own file: either the shell, or the message why it can't
// be made (no display). X11: the saver, the window and another program's window (XScreenSaver's).
std::variant<std::unique_ptr<Shell>, std::string> make_x11_shell();
// Wayland: the saver and the window; none (and no message) when no compositor answers, which
// leaves the choice to X11.
std::variant<std::unique_ptr<Shell>, std::string> make_wayland_shell();
// macOS: the saver and the window.
std::variant<std::unique_ptr<Shell>, std::string> make_cocoa_shell();
// Windows: the saver, the window and the Control Panel's preview (a child of its window).
std::variant<std::unique_ptr<Shell>, std::string> make_win32_shell();

// A canvas drawing on an X window (Display*, Window) or on a CAMetalLayer, through a new GPU
// instance, a surface and a Gfx; or the message of what failed.
std::variant<std::unique_ptr<Canvas>, std::string> canvas_for_xlib_window(void* display, uint64_t window,
                                                                          PixelSize size);
std::variant<std::unique_ptr<Canvas>, std::string> canvas_for_metal_layer(void* layer, PixelSize size);
// The same on a Windows window (HINSTANCE, HWND).
std::variant<std::unique_ptr<Canvas>, std::string> canvas_for_hwnd(void* instance, void* window, PixelSize size);
