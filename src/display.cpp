#include "display.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif
#include <cerrno>
#include <chrono>

#include "frame_step.h"
#include "gfx.h"
#include "webgpu.h"

std::string fps_line(uint32_t frames, double elapsed, double slowest, SceneId scene) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%.1f fps, slowest frame %.1f ms, ", frames / elapsed, slowest * 1000.0);
    return numbers + std::string(scene.report_name());
}

std::string window_name(uint64_t window) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(window));
    return text;
}

std::string window_gone(uint64_t window) { return "the window " + window_name(window) + " is gone"; }

double fastest_refresh(const std::vector<MonitorArea>& areas) {
    double fastest = 0;
    for (const MonitorArea& a : areas)
        fastest = std::max(fastest, a.refresh);
    return fastest;
}

MonitorChanges monitor_changes(const std::vector<std::pair<WindowId, MonitorArea>>& covering,
                               const std::vector<MonitorArea>& now) {
    MonitorChanges changes;
    std::vector<bool> covered(now.size(), false);
    for (const auto& [window, area] : covering) {
        const uint64_t key = area.key;
        auto same = std::find_if(now.begin(), now.end(), [key](const MonitorArea& a) { return a.key == key; });
        if (same == now.end()) {
            changes.gone.push_back(window);
            continue;
        }
        covered[static_cast<size_t>(same - now.begin())] = true;
        if (!(*same == area)) changes.moved.emplace_back(window, *same);
    }
    for (size_t i = 0; i < now.size(); ++i) {
        if (!covered[i]) changes.uncovered.push_back(i);
    }
    return changes;
}

void RedrawSchedule::ask(WindowId window) {
    if (std::find(asked_.begin(), asked_.end(), window) == asked_.end()) asked_.push_back(window);
}

void RedrawSchedule::forget(WindowId window) {
    asked_.erase(std::remove(asked_.begin(), asked_.end(), window), asked_.end());
    due_.erase(window);
}

int64_t RedrawSchedule::wait(int64_t now) const {
    if (asked_.empty()) return -1;
    int64_t soonest = -1;
    for (WindowId window : asked_) {
        auto due = due_.find(window);
        const int64_t left = due == due_.end() ? 0 : std::max<int64_t>(due->second - now, 0);
        if (soonest < 0 || left < soonest) soonest = left;
    }
    return soonest;
}

std::vector<WindowId> RedrawSchedule::take_due(int64_t now, const std::function<double(WindowId)>& refresh) {
    std::vector<WindowId> taken;
    for (auto it = asked_.begin(); it != asked_.end();) {
        int64_t& due = due_[*it];
        if (due > now) {
            ++it;
            continue;
        }
        const double hz = refresh(*it);
        const int64_t interval = static_cast<int64_t>(1e9 / (hz >= 1 ? hz : 60.0));
        // On the display's beat; after a stall, one frame may follow at once, never a burst.
        due = std::max(due + interval, now);
        taken.push_back(*it);
        it = asked_.erase(it);
    }
    return taken;
}

int64_t monotonic_nanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

namespace {

// Seconds between two instants: whole seconds plus nanoseconds / 10^9.
double seconds_between(int64_t from, int64_t to) {
    const int64_t d = to - from;
    return static_cast<double>(d / 1000000000) + static_cast<double>(d % 1000000000) / 1e9;
}

// How long after the windows are made the pointer's reports are taken as where it rests.
constexpr int64_t pointer_settling = 1000000000;

// A failed GPU set-up after a lost device is tried again this often, not every frame.
constexpr int64_t gpu_retry_interval = 1000000000;

}  // namespace

App::App(const Options& options, Shell& shell, Clock clock, Report report)
    : options_(options), shell_(shell), clock_(std::move(clock)), report_(std::move(report)) {}

void App::end() {
    if (ended_) return;
    ended_ = true;
    shell_.end();
}

void App::fail(std::string message) {
    if (!error_) error_ = std::move(message);
    end();
}

void App::stop() { end(); }

void App::release() { screens_.clear(); }

void App::resumed() {
    if (started_ || ended_) return;
    started_ = true;

    const bool saver = options_.mode.is<Mode::Saver>();
    std::vector<WindowRequest> requests;
    if (options_.mode.is<Mode::Window>()) {
        requests.emplace_back();
    } else if (options_.mode.is<Mode::Embed>()) {
        WindowRequest request;
        request.kind = WindowRequest::Kind::Foreign;
        request.foreign = options_.mode.as<Mode::Embed>().window;
        request.root = options_.mode.as<Mode::Embed>().root;
        requests.push_back(request);
    } else {
        WindowRequest request;
        request.kind = WindowRequest::Kind::FullScreen;
        const size_t monitors = shell_.monitor_count();
        for (size_t m = 0; m < monitors; ++m) {
            request.monitor = m;
            requests.push_back(request);
        }
        if (requests.empty()) {
            request.monitor.reset();
            requests.push_back(request);
        }
    }

    std::vector<WindowId> windows;
    for (const WindowRequest& request : requests) {
        auto made = shell_.make_window(request);
        if (auto* message = std::get_if<std::string>(&made)) {
            for (WindowId w : windows)
                shell_.close_window(w);
            return fail(*message);
        }
        windows.push_back(std::get<WindowId>(made));
    }

    if (saver) {
        // Before anything slow: a key typed from now on must reach the saver and nothing else.
        if (auto refused = shell_.take_input()) {
            for (WindowId w : windows)
                shell_.close_window(w);
            return fail(*refused);
        }
        // The pointer rests where it really is once the windows are up. A window system that can't
        // tell reports it as the windows appear, at places it never was on some (XWayland): until
        // they settle, the latest report is where later moves are measured from.
        first_cursor_ = shell_.pointer_position();
        if (!first_cursor_) settled_at_ = clock_() + pointer_settling;
    }

    for (WindowId id : windows) {
        if (!open_screen(id)) return;
    }
}

bool App::open_screen(WindowId id) {
    if (!options_.mode.is<Mode::Embed>()) shell_.show_pointer(id, !options_.mode.is<Mode::Saver>());
    Screen screen(Show::starting(options_.seed + windows_made_++, options_.scene, options_.season, options_.hold));
    auto canvas = shell_.make_canvas(id, shell_.inner_size(id));
    if (auto* message = std::get_if<std::string>(&canvas)) {
        if (!blank_without_gpu_ || !options_.mode.is<Mode::Saver>()) {
            fail(*message);
            return false;
        }
        // Black, ended by input as ever; the GPU is asked for again now and then.
        if (!no_gpu_) no_gpu_ = *message;
        screen.size = shell_.inner_size(id);
        screen.retry_gpu_at = clock_() + gpu_retry_interval;
    } else {
        screen.canvas = std::move(std::get<std::unique_ptr<Canvas>>(canvas));
        screen.size = screen.canvas->size();
    }
    if (options_.fps) screen.fps_since = clock_();
    shell_.request_redraw(id);
    screens_.insert_or_assign(id, std::move(screen));
    return true;
}

void App::monitor_added(size_t monitor) {
    if (!started_ || ended_ || !options_.mode.is<Mode::Saver>()) return;
    WindowRequest request;
    request.kind = WindowRequest::Kind::FullScreen;
    request.monitor = monitor;
    auto made = shell_.make_window(request);
    if (auto* message = std::get_if<std::string>(&made)) return fail(*message);
    open_screen(std::get<WindowId>(made));
}

void App::window_event(WindowId id, const WindowEvent& event) {
    if (ended_) return;
    auto found = screens_.find(id);
    if (found == screens_.end()) return;
    Screen& screen = found->second;
    const bool saver = options_.mode.is<Mode::Saver>();
    const bool embed = options_.mode.is<Mode::Embed>();

    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, WindowEvent::Key>) {
                if (e.synthetic || embed) return;
                if (saver || e.escape) end();
            } else if constexpr (std::is_same_v<E, WindowEvent::Button> || std::is_same_v<E, WindowEvent::Wheel> ||
                                 std::is_same_v<E, WindowEvent::Touch>) {
                if (saver) end();
            } else if constexpr (std::is_same_v<E, WindowEvent::PointerMoved>) {
                if (!saver) return;
                if (e.placed || clock_() < settled_at_ || !first_cursor_) {
                    first_cursor_.emplace(e.x, e.y);
                } else if (std::abs(e.x - first_cursor_->first) + std::abs(e.y - first_cursor_->second) > 8) {
                    end();
                }
            } else if constexpr (std::is_same_v<E, WindowEvent::CloseRequested>) {
                end();
            } else if constexpr (std::is_same_v<E, WindowEvent::Destroyed>) {
                // Another program's window going away is a failure of the run; ours closing is its end.
                if (embed) {
                    fail(window_gone(id));
                } else {
                    end();
                }
            } else if constexpr (std::is_same_v<E, WindowEvent::Resized>) {
                if (screen.canvas) {
                    screen.canvas->resize(e.size);
                    screen.size = screen.canvas->size();
                } else if (e.size.width && e.size.height) {
                    screen.size = e.size;
                }
            } else if constexpr (std::is_same_v<E, WindowEvent::RedrawRequested>) {
                redraw(id, screen);
            } else if constexpr (std::is_same_v<E, WindowEvent::MonitorGone>) {
                // Only that window stops; the others go on. The last one stays, holding the keyboard,
                // for the monitor that comes next: the saver ends by input alone.
                if (screens_.size() > 1) {
                    screens_.erase(found);
                    shell_.close_window(id);
                }
            } else if constexpr (std::is_same_v<E, WindowEvent::Visibility>) {
                const bool was = screen.visible;
                screen.visible = e.visible;
                if (e.visible && !was) shell_.request_redraw(id);
            }
        },
        event.value);
}

void App::redraw(WindowId id, Screen& screen) {
    // Nothing is drawn, and no frame asked for, until the window can be seen again.
    if (!screen.visible) return;
    const int64_t now = clock_();

    // A lost device: the same show goes on, on a new one as soon as one can be made. The old one
    // goes first, since a window takes one surface at a time.
    if (screen.canvas && screen.canvas->lost()) screen.canvas.reset();
    if (!screen.canvas && (!screen.retry_gpu_at || now >= *screen.retry_gpu_at)) {
        auto made = shell_.make_canvas(id, screen.size);
        if (auto* canvas = std::get_if<std::unique_ptr<Canvas>>(&made)) {
            screen.canvas = std::move(*canvas);
            screen.retry_gpu_at.reset();
            no_gpu_.reset();
        } else {
            screen.retry_gpu_at = now + gpu_retry_interval;
        }
    }

    const float scale = static_cast<float>(shell_.scale_factor(id));
    const FrameStep frame = step_frame(screen.show, screen.last_frame, now, screen.size.width, screen.size.height, scale,
                                   [&screen](const Show& show, float s) {
                                       return screen.canvas && screen.canvas->draw(show, s);
                                   });
    // A frame that could not be presented may mean that the window changed size unseen.
    if (screen.canvas && !frame.presented && !screen.canvas->lost()) {
        screen.canvas->resize(shell_.inner_size(id));
        screen.size = screen.canvas->size();
    }

    if (screen.fps_since) {
        if (frame.presented) ++screen.frames;
        screen.slowest = std::max(screen.slowest, frame.dt);
        const double elapsed = seconds_between(*screen.fps_since, now);
        if (elapsed >= 5) {
            report_(fps_line(screen.frames, elapsed, screen.slowest, screen.show.scene()) + "\n");
            screen.frames = 0;
            screen.fps_since = now;
            screen.slowest = 0;
        }
    }
    shell_.request_redraw(id);
}

// ---- The GPU side of a window ----

namespace {

class GfxCanvas final : public Canvas {
  public:
    explicit GfxCanvas(Gfx gfx) : gfx_(std::move(gfx)) {}
    bool draw(const Show& show, float scale) override { return gfx_.draw(show, scale); }
    void resize(PixelSize size) override { gfx_.resize(size.width, size.height); }
    PixelSize size() const override { return {gfx_.width(), gfx_.height()}; }
    bool lost() const override { return gfx_.lost(); }

  private:
    Gfx gfx_;
};

std::variant<std::unique_ptr<Canvas>, std::string> canvas_for(WGPUChainedStruct* source, PixelSize size) {
    // A window that goes away now makes the GPU library write its own lines, from the surface's
    // making on; what failed is said by the caller.
    gpu::QuietStderr quiet;
    gpu::Instance instance = gpu::make_instance();
    if (!instance) return std::string("the GPU library can't be started");
    WGPUSurfaceDescriptor descriptor;
    descriptor.nextInChain = source;
    gpu::Surface surface(wgpuInstanceCreateSurface(instance.get(), &descriptor));
    if (!surface) return std::string("the window's surface can't be made");
    auto gfx = Gfx::create(std::move(instance), std::move(surface), size.width, size.height);
    if (auto* message = std::get_if<std::string>(&gfx)) return *message;
    return std::unique_ptr<Canvas>(new GfxCanvas(std::move(std::get<Gfx>(gfx))));
}

}  // namespace

std::variant<std::unique_ptr<Canvas>, std::string> canvas_for_xlib_window(void* display, uint64_t window,
                                                                          PixelSize size) {
    WGPUSurfaceSourceXlibWindow source;
    source.display = display;
    source.window = window;
    return canvas_for(&source.chain, size);
}

std::variant<std::unique_ptr<Canvas>, std::string> canvas_for_metal_layer(void* layer, PixelSize size) {
    WGPUSurfaceSourceMetalLayer source;
    source.layer = layer;
    return canvas_for(&source.chain, size);
}

std::variant<std::unique_ptr<Canvas>, std::string> canvas_for_hwnd(void* instance, void* window, PixelSize size) {
    WGPUSurfaceSourceWindowsHWND source;
    source.hinstance = instance;
    source.hwnd = window;
    return canvas_for(&source.chain, size);
}

// ---- Signals and the run ----

namespace {
std::atomic<bool> end_claimed{false};
}  // namespace

bool claim_the_end() { return !end_claimed.exchange(true); }

void await_the_end() {
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

#ifndef _WIN32
// (Windows has no signals: its console's handler, the stop guard and the error line are in
// display_win32.cpp.)
namespace {

// Lock-free, so the handler may set it and any thread read it.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Written by the handler: one pipe wakes the event loop, the other the stop guard.
int wake_pipe[2] = {-1, -1};
int guard_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int) {
    const int saved = errno;
    stop_signal.store(1);
    const char byte = 1;
    for (int fd : {wake_pipe[1], guard_pipe[1]}) {
        if (fd >= 0) [[maybe_unused]] auto written = write(fd, &byte, 1);
    }
    errno = saved;
}

void make_pipe(int ends[2]) {
    if (ends[0] >= 0 || pipe(ends) != 0) return;
    for (int i = 0; i < 2; ++i) {
        fcntl(ends[i], F_SETFD, FD_CLOEXEC);
        fcntl(ends[i], F_SETFL, O_NONBLOCK);
    }
}

// Every signal whose default action ends the process, but those that report a fault of the
// program itself (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS): a crash stays a crash.
std::vector<int> stop_signals() {
    std::vector<int> list = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                             SIGXCPU, SIGXFSZ};
#ifdef SIGIO
    list.push_back(SIGIO);
#endif
#ifdef SIGPWR
    list.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
    list.push_back(SIGSTKFLT);
#endif
#ifdef SIGRTMIN
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        list.push_back(s);
#endif
    return list;
}

}  // namespace

void install_stop_signals() {
    make_pipe(wake_pipe);
    make_pipe(guard_pipe);
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : stop_signals()) {
        // nohup's wish is kept; the ignored SIGINT and SIGQUIT that a shell gives its background
        // jobs are not a wish to outlive an explicit kill.
        struct sigaction old {};
        if (signal_number == SIGHUP && sigaction(SIGHUP, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(signal_number, &action, nullptr);
    }
    // A reader of standard error that went away costs the lines, not the saver.
    signal(SIGPIPE, SIG_IGN);
}

bool stop_requested() { return stop_signal.load() != 0; }

int stop_signal_fd() { return wake_pipe[0]; }

void start_stop_guard() {
    if (guard_pipe[0] < 0) return;
    std::thread([] {
        // Blocked in poll until a signal comes: no time is taken while the run goes on.
        pollfd fd{guard_pipe[0], POLLIN, 0};
        while (!stop_requested()) {
            if (poll(&fd, 1, -1) < 0 && errno != EINTR) return;
            char drained[16];
            while (read(guard_pipe[0], drained, sizeof drained) > 0) {
            }
        }
        // The main thread may claim the end meanwhile; then this claim fails and does nothing.
        std::this_thread::sleep_for(std::chrono::nanoseconds(stop_grace_nanoseconds));
        if (claim_the_end()) _exit(0);
    }).detach();
}

void write_error_line(const std::string& line) {
    // Also from other threads while the GPU set-up has quietened the GPU library's own lines.
    const int out = gpu::program_stderr();
    pollfd fd{out, POLLOUT, 0};
    if (poll(&fd, 1, 0) != 1 || !(fd.revents & POLLOUT)) return;
    [[maybe_unused]] auto written = write(out, line.data(), line.size());
}
#endif

std::optional<Failure> run_display(const Options& options) {
    install_stop_signals();
#if defined(_WIN32)
    auto made = make_win32_shell();
#elif defined(__APPLE__)
    if (options.mode.is<Mode::Embed>())
        return Failure{"drawing inside another window isn't supported on this platform"};
    auto made = make_cocoa_shell();
#else
    // A compositor that answers WAYLAND_DISPLAY is the desktop, X11 (XWayland's too) otherwise,
    // and always for XScreenSaver's window.
    std::variant<std::unique_ptr<Shell>, std::string> made = std::unique_ptr<Shell>();
    if (!options.mode.is<Mode::Embed>()) made = make_wayland_shell();
    if (auto* wayland = std::get_if<std::unique_ptr<Shell>>(&made); wayland && !*wayland) made = make_x11_shell();
#endif
    if (auto* message = std::get_if<std::string>(&made)) {
        if (stop_requested()) return std::nullopt;
        return Failure{*message};
    }
    std::unique_ptr<Shell> shell = std::move(std::get<std::unique_ptr<Shell>>(made));

    start_stop_guard();
    App app(options, *shell, monotonic_nanoseconds, write_error_line);
#ifdef _WIN32
    app.blank_without_gpu(true);
#endif
    shell->run(app);
    // The GPU objects and the windows go while the stop guard still watches over a driver that hangs.
    app.release();
    shell.reset();
    // Once a stop was asked for, whatever happened meanwhile (the daemon destroys the window right
    // after its SIGTERM) is part of stopping, not a failure; and the end is left unclaimed, so that
    // the stop guard still ends the process in time if the libraries' exit handlers drag on.
    if (stop_requested()) return std::nullopt;
    if (!claim_the_end()) await_the_end();
    if (app.error()) return Failure{*app.error()};
    return std::nullopt;
}
