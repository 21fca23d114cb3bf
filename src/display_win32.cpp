// The Win32 shell: the saver as one topmost borderless window on every monitor, the ordinary
// window, and the Control Panel's preview, drawn in a child of the window it hands us (/p ID).
// GLFW can't make a child of another program's window, so this speaks to Windows directly.
#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "display.h"
#include "win32_text.h"

namespace {

constexpr wchar_t window_class[] = L"Norvy";

// Per-monitor DPI awareness where Windows has it (10 1703 and later), so that sizes and pointer
// positions are physical pixels; the whole-system kind before that.
void be_dpi_aware() {
    using SetContext = BOOL(WINAPI*)(HANDLE);
    const HMODULE user = GetModuleHandleW(L"user32.dll");
    auto set_context = reinterpret_cast<SetContext>(
        reinterpret_cast<void*>(GetProcAddress(user, "SetProcessDpiAwarenessContext")));
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    if (!set_context || !set_context(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)))) SetProcessDPIAware();
}

// Pixels per logical unit of a window's monitor.
double dpi_scale(HWND window) {
    using GetDpi = UINT(WINAPI*)(HWND);
    static const auto get_dpi = reinterpret_cast<GetDpi>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    UINT dpi = get_dpi ? get_dpi(window) : 0;
    if (dpi == 0) {
        HDC dc = GetDC(window);
        dpi = static_cast<UINT>(GetDeviceCaps(dc, LOGPIXELSX));
        ReleaseDC(window, dc);
    }
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

PixelSize client_size(HWND window) {
    RECT r{};
    GetClientRect(window, &r);
    return {static_cast<uint32_t>(std::max<LONG>(r.right - r.left, 0)),
            static_cast<uint32_t>(std::max<LONG>(r.bottom - r.top, 0))};
}

struct Monitor {
    HMONITOR handle;
    RECT area;
};

std::vector<Monitor> list_monitors() {
    std::vector<Monitor> found;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT area, LPARAM out) -> BOOL {
            reinterpret_cast<std::vector<Monitor>*>(out)->push_back({monitor, *area});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

class Win32Shell final : public Shell {
  public:
    explicit Win32Shell(HINSTANCE instance) : instance_(instance) { current = this; }
    ~Win32Shell() override {
        app_ = nullptr;
        if (GetCapture()) ReleaseCapture();
        // Out of the table first: destroying a window calls back into it.
        std::map<WindowId, Entry> closing;
        closing.swap(windows_);
        for (auto& [id, w] : closing)
            DestroyWindow(w.handle);
        if (cursor_hidden_) ShowCursor(TRUE);
        UnregisterClassW(window_class, instance_);
        current = nullptr;
    }

    bool register_class() {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = on_message;
        wc.hInstance = instance_;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // Black until the first frame is presented.
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wc.lpszClassName = window_class;
        return RegisterClassExW(&wc) != 0;
    }

    void run(App& app) override {
        app_ = &app;
        app.resumed();
        while (!ended_) {
            MSG message;
            while (!ended_ && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            if (stop_requested()) app.stop();
            if (ended_) break;
            follow_hosts();
            if (monitors_changed_) drop_lost_monitors();
            draw_due();
            // Every window asks for its next frame at once, so the loop only waits when none did.
            if (!ended_ && pending_.empty()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        }
        app_ = nullptr;
    }

    size_t monitor_count() override {
        monitors_ = list_monitors();
        return monitors_.size();
    }

    std::variant<WindowId, std::string> make_window(const WindowRequest& request) override {
        const WindowId id = next_id_++;
        Entry entry;
        entry.kind = request.kind;
        const std::wstring title = widen(request.title);
        HWND handle = nullptr;
        if (request.kind == WindowRequest::Kind::FullScreen) {
            RECT area{};
            if (request.monitor && *request.monitor < monitors_.size()) {
                entry.monitor = monitors_[*request.monitor].handle;
                area = monitors_[*request.monitor].area;
            } else {
                entry.monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
                MONITORINFO info{};
                info.cbSize = sizeof info;
                GetMonitorInfoW(entry.monitor, &info);
                area = info.rcMonitor;
            }
            handle = CreateWindowExW(WS_EX_TOPMOST, window_class, title.c_str(), WS_POPUP, area.left, area.top,
                                     area.right - area.left, area.bottom - area.top, nullptr, nullptr, instance_,
                                     reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
        } else if (request.kind == WindowRequest::Kind::Normal) {
            // The size is in logical units: scaled by the primary monitor's DPI, plus the frame.
            const double scale = dpi_scale(nullptr);
            RECT frame{0, 0, static_cast<LONG>(request.width * scale), static_cast<LONG>(request.height * scale)};
            AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
            handle = CreateWindowExW(0, window_class, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                     frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance_,
                                     reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
        } else {
            // The Control Panel's preview: a child filling the window it names, which owns it.
            HWND host = reinterpret_cast<HWND>(static_cast<uintptr_t>(request.foreign));
            if (request.foreign == 0 || !IsWindow(host)) return "there is no window " + window_name(request.foreign);
            entry.host = host;
            entry.host_size = client_size(host);
            handle = CreateWindowExW(0, window_class, title.c_str(), WS_CHILD | WS_CLIPSIBLINGS, 0, 0,
                                     static_cast<int>(entry.host_size.width), static_cast<int>(entry.host_size.height),
                                     host, nullptr, instance_, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
        }
        if (!handle) return "the window can't be made: " + system_message(GetLastError());
        entry.handle = handle;
        windows_[id] = entry;

        if (request.kind == WindowRequest::Kind::FullScreen && !holding_) {
            // The saver holds the input: its first window takes the foreground, the keyboard's focus
            // and the mouse; the others only appear over their monitors.
            holding_ = true;
            ShowWindow(handle, SW_SHOW);
            SetForegroundWindow(handle);
            SetFocus(handle);
            SetCapture(handle);
        } else if (request.kind == WindowRequest::Kind::FullScreen) {
            ShowWindow(handle, SW_SHOWNA);
        } else {
            ShowWindow(handle, SW_SHOW);
        }
        UpdateWindow(handle);
        return id;
    }

    void show_pointer(WindowId id, bool visible) override {
        auto found = windows_.find(id);
        if (found == windows_.end()) return;
        found->second.pointer_hidden = !visible;
        // Over the saver's windows there is no pointer at all (while the mouse is captured, Windows
        // asks no window which pointer to show).
        if (!visible && !cursor_hidden_) {
            cursor_hidden_ = true;
            ShowCursor(FALSE);
        }
    }

    PixelSize inner_size(WindowId id) override {
        auto found = windows_.find(id);
        return found == windows_.end() ? PixelSize{} : client_size(found->second.handle);
    }

    double scale_factor(WindowId id) override {
        auto found = windows_.find(id);
        return found == windows_.end() ? 1.0 : dpi_scale(found->second.handle);
    }

    void request_redraw(WindowId id) override {
        if (std::find(pending_.begin(), pending_.end(), id) == pending_.end()) pending_.push_back(id);
    }

    void close_window(WindowId id) override {
        auto found = windows_.find(id);
        if (found == windows_.end()) return;
        HWND handle = found->second.handle;
        windows_.erase(found);
        pending_.erase(std::remove(pending_.begin(), pending_.end(), id), pending_.end());
        DestroyWindow(handle);
    }

    void end() override { ended_ = true; }

    std::variant<std::unique_ptr<Canvas>, std::string> make_canvas(WindowId id, PixelSize size) override {
        auto found = windows_.find(id);
        if (found == windows_.end()) return std::string("the window is gone");
        return canvas_for_hwnd(instance_, found->second.handle, size);
    }

  private:
    struct Entry {
        HWND handle = nullptr;
        WindowRequest::Kind kind = WindowRequest::Kind::Normal;
        HMONITOR monitor = nullptr;  // FullScreen: the monitor it covers
        HWND host = nullptr;         // Foreign: the window it is a child of
        PixelSize host_size;
        bool pointer_hidden = false;
    };

    void draw_due() {
        std::vector<WindowId> due;
        due.swap(pending_);
        for (WindowId id : due) {
            if (ended_) break;
            if (windows_.count(id)) app_->window_event(id, {WindowEvent::RedrawRequested{}});
        }
    }

    // The preview follows its host's size, and ends when the host goes (the Control Panel closed
    // or chose another saver): for a preview that is its normal end, not a failure.
    void follow_hosts() {
        std::vector<std::pair<WindowId, WindowEvent>> events;
        for (auto& [id, w] : windows_) {
            if (!w.host) continue;
            if (!IsWindow(w.host)) {
                events.push_back({id, {WindowEvent::CloseRequested{}}});
                continue;
            }
            const PixelSize size = client_size(w.host);
            if (!(size == w.host_size)) {
                w.host_size = size;
                MoveWindow(w.handle, 0, 0, static_cast<int>(size.width), static_cast<int>(size.height), FALSE);
            }
        }
        for (const auto& [id, event] : events)
            deliver(id, event);
    }

    // A monitor unplugged takes only its own window with it.
    void drop_lost_monitors() {
        monitors_changed_ = false;
        const std::vector<Monitor> now = list_monitors();
        std::vector<WindowId> gone;
        for (const auto& [id, w] : windows_) {
            if (w.kind != WindowRequest::Kind::FullScreen) continue;
            const bool present = std::any_of(now.begin(), now.end(), [&](const Monitor& m) { return m.handle == w.monitor; });
            if (!present) gone.push_back(id);
        }
        for (WindowId id : gone)
            deliver(id, {WindowEvent::MonitorGone{}});
    }

    void deliver(WindowId id, const WindowEvent& event) {
        if (app_ && !ended_ && windows_.count(id)) app_->window_event(id, event);
    }

    static WindowId id_of(HWND window) {
        return static_cast<WindowId>(static_cast<uintptr_t>(GetWindowLongPtrW(window, GWLP_USERDATA)));
    }

    static LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM w, LPARAM l) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        Win32Shell* shell = current;
        if (!shell) return DefWindowProcW(window, message, w, l);
        return shell->handle(window, message, w, l);
    }

    LRESULT handle(HWND window, UINT message, WPARAM w, LPARAM l) {
        const WindowId id = id_of(window);
        auto found = windows_.find(id);
        const bool known = found != windows_.end() && found->second.handle == window;
        const bool saver = known && found->second.kind == WindowRequest::Kind::FullScreen;
        switch (message) {
            case WM_KEYDOWN:
            case WM_KEYUP:
            case WM_SYSKEYDOWN:
            case WM_SYSKEYUP:
                // Windows can't tell a key sent by another program from a typed one here.
                deliver(id, {WindowEvent::Key{w == VK_ESCAPE, false}});
                // Alt+F4 and the menu keys still work in the ordinary window.
                if (saver || message == WM_KEYDOWN || message == WM_KEYUP) return 0;
                break;
            case WM_LBUTTONDOWN:
            case WM_LBUTTONUP:
            case WM_RBUTTONDOWN:
            case WM_RBUTTONUP:
            case WM_MBUTTONDOWN:
            case WM_MBUTTONUP:
            case WM_XBUTTONDOWN:
            case WM_XBUTTONUP:
                deliver(id, {WindowEvent::Button{}});
                return 0;
            case WM_MOUSEWHEEL:
            case WM_MOUSEHWHEEL:
                deliver(id, {WindowEvent::Wheel{}});
                return 0;
            case WM_MOUSEMOVE: {
                // On the desktop, so that positions seen by two windows compare.
                POINT p{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
                ClientToScreen(window, &p);
                deliver(id, {WindowEvent::PointerMoved{static_cast<double>(p.x), static_cast<double>(p.y)}});
                return 0;
            }
            case WM_SETCURSOR:
                if (known && found->second.pointer_hidden && LOWORD(l) == HTCLIENT) {
                    SetCursor(nullptr);
                    return TRUE;
                }
                break;
            case WM_ACTIVATEAPP:
                // Another program took the foreground from the saver, which can then no longer see
                // the keys meant to end it: the saver ends, as Windows' own savers do.
                if (saver && !w) deliver(id, {WindowEvent::CloseRequested{}});
                break;
            case WM_SYSCOMMAND:
                // No other screen saver over this one.
                if (saver && (w & 0xFFF0) == SC_SCREENSAVE) return 0;
                break;
            case WM_CLOSE:
                deliver(id, {WindowEvent::CloseRequested{}});
                return 0;
            case WM_DESTROY:
                // A preview's host destroys its children when it closes: the preview's normal end.
                if (known) {
                    const bool preview = found->second.host != nullptr;
                    deliver(id, preview ? WindowEvent{WindowEvent::CloseRequested{}}
                                        : WindowEvent{WindowEvent::Destroyed{}});
                    if (preview) {
                        windows_.erase(id);
                        pending_.erase(std::remove(pending_.begin(), pending_.end(), id), pending_.end());
                    }
                }
                break;
            case WM_SIZE:
                deliver(id, {WindowEvent::Resized{{LOWORD(l), HIWORD(l)}}});
                return 0;
            case WM_DPICHANGED:
                // The ordinary window moved to a monitor of another scale: the size Windows suggests.
                // The saver's windows keep covering their monitors.
                if (known && found->second.kind == WindowRequest::Kind::Normal) {
                    const RECT* r = reinterpret_cast<const RECT*>(l);
                    SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                                 SWP_NOZORDER | SWP_NOACTIVATE);
                }
                return 0;
            case WM_DISPLAYCHANGE:
                monitors_changed_ = true;
                break;
            case WM_ENTERSIZEMOVE:
                // Windows runs a loop of its own while a window is dragged or resized: frames go on
                // from a timer meanwhile.
                SetTimer(window, 1, 10, nullptr);
                break;
            case WM_EXITSIZEMOVE:
                KillTimer(window, 1);
                break;
            case WM_TIMER:
                if (app_) draw_due();
                return 0;
            case WM_PAINT:
                // Frames are drawn continuously; the system's request to paint is met by the next one.
                ValidateRect(window, nullptr);
                return 0;
            case WM_ENDSESSION:
                if (w && app_) app_->stop();
                return 0;
            default:
                break;
        }
        return DefWindowProcW(window, message, w, l);
    }

    static inline Win32Shell* current = nullptr;
    HINSTANCE instance_;
    App* app_ = nullptr;
    std::map<WindowId, Entry> windows_;
    std::vector<Monitor> monitors_;
    std::vector<WindowId> pending_;
    WindowId next_id_ = 1;
    bool holding_ = false;
    bool cursor_hidden_ = false;
    bool monitors_changed_ = false;
    bool ended_ = false;
};

// Ctrl-C, Ctrl-Break or a closed console (when started from one) end the loop cleanly.
std::atomic<int> stop_event{0};

BOOL WINAPI on_console_event(DWORD event) {
    stop_event.store(1);
    // For a closed console, Windows ends the process as soon as this returns: the main thread
    // gets the few seconds Windows allows to release the GPU objects and exit first.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(5000);
    return TRUE;
}

}  // namespace

void install_stop_signals() { SetConsoleCtrlHandler(on_console_event, TRUE); }

bool stop_requested() { return stop_event.load() != 0; }

std::variant<std::unique_ptr<Shell>, std::string> make_win32_shell() {
    be_dpi_aware();
    auto shell = std::make_unique<Win32Shell>(GetModuleHandleW(nullptr));
    if (!shell->register_class()) return "the window system can't be reached: " + system_message(GetLastError());
    return std::unique_ptr<Shell>(std::move(shell));
}
