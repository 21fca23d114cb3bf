#include "display.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>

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

    for (size_t i = 0; i < windows.size(); ++i) {
        const WindowId id = windows[i];
        if (!options_.mode.is<Mode::Embed>()) shell_.show_pointer(id, !saver);
        Screen screen(Show::starting(options_.seed + i, options_.scene, options_.season, options_.hold));
        auto canvas = shell_.make_canvas(id, shell_.inner_size(id));
        if (auto* message = std::get_if<std::string>(&canvas)) return fail(*message);
        screen.canvas = std::move(std::get<std::unique_ptr<Canvas>>(canvas));
        screen.size = screen.canvas->size();
        if (options_.fps) screen.fps_since = clock_();
        shell_.request_redraw(id);
        screens_.insert_or_assign(id, std::move(screen));
    }
    settled_at_ = clock_() + pointer_settling;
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
                // While the windows appear, some window systems (XWayland among them) report the
                // pointer at places it never was; until they settle, the latest position is the one
                // later moves are measured from.
                if (clock_() < settled_at_ || !first_cursor_) {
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
                // Only that window stops; the others go on. With none left there is nothing to show.
                screens_.erase(found);
                shell_.close_window(id);
                if (screens_.empty()) end();
            }
        },
        event.value);
}

void App::redraw(WindowId id, Screen& screen) {
    const int64_t now = clock_();
    const double dt = screen.last_frame ? seconds_between(*screen.last_frame, now) : 0.0;
    screen.last_frame = now;

    // A lost device: the same show goes on, on a new one as soon as one can be made. The old one
    // goes first, since a window takes one surface at a time.
    if (screen.canvas && screen.canvas->lost()) screen.canvas.reset();
    if (!screen.canvas && (!screen.retry_gpu_at || now >= *screen.retry_gpu_at)) {
        auto made = shell_.make_canvas(id, screen.size);
        if (auto* canvas = std::get_if<std::unique_ptr<Canvas>>(&made)) {
            screen.canvas = std::move(*canvas);
            screen.retry_gpu_at.reset();
        } else {
            screen.retry_gpu_at = now + gpu_retry_interval;
        }
    }

    const float scale = static_cast<float>(shell_.scale_factor(id));
    screen.show.advance(dt, static_cast<float>(screen.size.width) / scale,
                        static_cast<float>(screen.size.height) / scale);
    bool presented = false;
    if (screen.canvas) {
        presented = screen.canvas->draw(screen.show, scale);
        // A frame that could not be presented may mean that the window changed size unseen.
        if (!presented && !screen.canvas->lost()) {
            screen.canvas->resize(shell_.inner_size(id));
            screen.size = screen.canvas->size();
        }
    }

    if (screen.fps_since) {
        if (presented) ++screen.frames;
        screen.slowest = std::max(screen.slowest, dt);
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

#ifndef _WIN32
// (Windows has no signals: its console's handler is in display_win32.cpp.)
namespace {
// Lock-free, so the handler may set it and any thread read it.
std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
extern "C" void on_stop_signal(int) { stop_signal.store(1); }
}  // namespace

void install_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool stop_requested() { return stop_signal.load() != 0; }
#endif

std::optional<Failure> run_display(const Options& options) {
#if defined(_WIN32)
    auto made = make_win32_shell();
#elif defined(NORVY_XLIB_SHELL)
    auto made = options.mode.is<Mode::Embed>() ? make_xlib_shell() : make_glfw_shell();
#else
    if (options.mode.is<Mode::Embed>())
        return Failure{"drawing inside another window isn't supported on this platform"};
    auto made = make_glfw_shell();
#endif
    if (auto* message = std::get_if<std::string>(&made)) return Failure{*message};
    std::unique_ptr<Shell> shell = std::move(std::get<std::unique_ptr<Shell>>(made));

    install_stop_signals();
    App app(options, *shell, monotonic_nanoseconds, [](const std::string& line) {
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    });
    shell->run(app);
    app.release();
    shell.reset();
    if (app.error()) return Failure{*app.error()};
    return std::nullopt;
}
