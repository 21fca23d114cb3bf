// The Win32 shell: the saver as one topmost borderless window on every monitor, the ordinary
// window, and the Control Panel's preview, drawn in a child of the window it hands us (/p ID).
// GLFW can't make a child of another program's window, so this speaks to Windows directly.
// Below the shell: the end of a run on Windows (the console's Ctrl-C, the stop guard).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "desktop_shell.h"
#include "display.h"
#include "win32_text.h"

namespace {

constexpr wchar_t window_class[] = L"Norvy";

// Set by the console's handler: wakes the event loop and the stop guard.
HANDLE stop_event = nullptr;
std::atomic<int> stop_signal{0};

// Pixels per logical unit of a window's monitor. (The manifest makes the program per-monitor DPI
// aware, so every size and position Windows gives it is in physical pixels.)
double dpi_scale(HWND window) {
    using GetDpi = UINT(WINAPI*)(HWND);
    static const auto get_dpi = reinterpret_cast<GetDpi>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    UINT dpi = get_dpi && window ? get_dpi(window) : 0;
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

// The monitors as Windows lists them, each known by its device's name (\\.\DISPLAY1), which stays
// while the monitor does.
std::vector<MonitorArea> monitor_areas() {
    std::vector<MonitorArea> areas;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM out) -> BOOL {
            MONITORINFOEXW info{};
            info.cbSize = sizeof info;
            if (!GetMonitorInfoW(monitor, &info)) return TRUE;
            MonitorArea area;
            area.key = std::hash<std::wstring>{}(info.szDevice);
            area.x = info.rcMonitor.left;
            area.y = info.rcMonitor.top;
            area.width = static_cast<uint32_t>(std::max<LONG>(info.rcMonitor.right - info.rcMonitor.left, 0));
            area.height = static_cast<uint32_t>(std::max<LONG>(info.rcMonitor.bottom - info.rcMonitor.top, 0));
            DEVMODEW mode{};
            mode.dmSize = sizeof mode;
            // 0 and 1 stand for the hardware's default rate, which Windows doesn't name.
            if (EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode) && mode.dmDisplayFrequency > 1)
                area.refresh = mode.dmDisplayFrequency;
            reinterpret_cast<std::vector<MonitorArea>*>(out)->push_back(area);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&areas));
    return areas;
}

// What the shell knows of one window.
struct Win32Window {
    HWND handle = nullptr;
    HWND host = nullptr;  // the preview: the window it is a child of
    PixelSize host_size;
    bool pointer_hidden = false;
};

// What CreateWindowExW hands the window's first messages: who it belongs to.
struct Creation {
    class Win32Shell* shell;
    WindowId id;
};

class Win32Shell final : public DesktopShell<Win32Window> {
  public:
    explicit Win32Shell(HINSTANCE instance) : instance_(instance) { find_monitors(); }
    ~Win32Shell() override {
        app_ = nullptr;
        if (GetCapture()) ReleaseCapture();
        // Out of the table first: destroying a window calls back into it.
        std::map<WindowId, Entry> closing;
        closing.swap(windows_);
        for (auto& [id, w] : closing)
            DestroyWindow(w.native.handle);
        if (cursor_hidden_) ShowCursor(TRUE);
        UnregisterClassW(window_class, instance_);
    }

    bool register_class() {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = on_message;
        // Each window keeps its shell and its id.
        wc.cbWndExtra = 2 * sizeof(LONG_PTR);
        wc.hInstance = instance_;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        // Black until the first frame is presented.
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        wc.lpszClassName = window_class;
        return RegisterClassExW(&wc) != 0;
    }

    void show_pointer(WindowId id, bool visible) override {
        auto found = windows_.find(id);
        if (found == windows_.end()) return;
        found->second.native.pointer_hidden = !visible;
        // Over the saver's windows there is no pointer at all (while the mouse is captured, Windows
        // asks no window which pointer to show).
        if (!visible && !cursor_hidden_) {
            cursor_hidden_ = true;
            ShowCursor(FALSE);
        }
    }

    std::optional<std::pair<double, double>> pointer_position() override {
        POINT p{};
        if (!GetCursorPos(&p)) return std::nullopt;
        return std::make_pair(static_cast<double>(p.x), static_cast<double>(p.y));
    }

    PixelSize inner_size(WindowId id) override {
        auto found = windows_.find(id);
        return found == windows_.end() ? PixelSize{} : client_size(found->second.native.handle);
    }

    double scale_factor(WindowId id) override {
        auto found = windows_.find(id);
        return dpi_scale(found == windows_.end() ? nullptr : found->second.native.handle);
    }

    std::variant<std::unique_ptr<Canvas>, std::string> make_canvas(WindowId id, PixelSize size) override {
        auto found = windows_.find(id);
        if (found == windows_.end()) return std::string("the window is gone");
        return canvas_for_hwnd(instance_, found->second.native.handle, size);
    }

  protected:
    std::vector<MonitorArea> monitors_now() override { return monitor_areas(); }

    std::variant<Win32Window, std::string> open_window(WindowId& id, const WindowRequest& request,
                                                       const std::optional<MonitorArea>& area) override {
        Win32Window made;
        const std::wstring title = widen(request.title);
        Creation creation{this, id};
        HWND handle = nullptr;
        if (request.kind == WindowRequest::Kind::FullScreen) {
            const MonitorArea& a = *area;
            handle = CreateWindowExW(WS_EX_TOPMOST, window_class, title.c_str(), WS_POPUP, a.x, a.y,
                                     static_cast<int>(a.width), static_cast<int>(a.height), nullptr, nullptr,
                                     instance_, &creation);
        } else if (request.kind == WindowRequest::Kind::Normal) {
            // The size is in logical units: scaled by the primary monitor's DPI, plus the frame.
            const double scale = dpi_scale(nullptr);
            RECT frame{0, 0, static_cast<LONG>(request.width * scale), static_cast<LONG>(request.height * scale)};
            AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
            handle = CreateWindowExW(0, window_class, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                     frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance_,
                                     &creation);
        } else {
            // The Control Panel's preview: a child filling the window it names, which owns it.
            HWND host = reinterpret_cast<HWND>(static_cast<uintptr_t>(request.foreign));
            if (request.foreign == 0 || !IsWindow(host)) return "there is no window " + window_name(request.foreign);
            made.host = host;
            made.host_size = client_size(host);
            handle = CreateWindowExW(0, window_class, title.c_str(), WS_CHILD | WS_CLIPSIBLINGS, 0, 0,
                                     static_cast<int>(made.host_size.width), static_cast<int>(made.host_size.height),
                                     host, nullptr, instance_, &creation);
        }
        if (!handle) return "the window can't be made: " + system_message(GetLastError());
        made.handle = handle;
        return made;
    }

    // Shown once the table holds it, so that its first messages find it there. The saver's windows
    // appear without taking the foreground: take_input gives it to one.
    void window_made(Entry& e) override {
        ShowWindow(e.native.handle, e.saver() ? SW_SHOWNA : SW_SHOW);
        UpdateWindow(e.native.handle);
    }

    void close_native(Win32Window& w) override { DestroyWindow(w.handle); }

    void place(Entry& e) override {
        if (!e.area) return;
        SetWindowPos(e.native.handle, HWND_TOPMOST, e.area->x, e.area->y, static_cast<int>(e.area->width),
                     static_cast<int>(e.area->height), SWP_NOACTIVATE);
    }

    // Windows has no grab: the saver's first window takes the foreground, the keyboard's focus and
    // the mouse, topmost over everything. Another program taking the foreground later ends the
    // saver (WM_ACTIVATEAPP), since the keys would go there.
    std::optional<std::string> grab_input(Entry& holder) override {
        HWND handle = holder.native.handle;
        if (!SetForegroundWindow(handle) && GetForegroundWindow() != handle)
            return std::string("the keyboard can't be had: another program keeps the foreground");
        SetFocus(handle);
        SetCapture(handle);
        // The keyboard's raw input comes to the saver whichever window has the focus, so that a
        // program that kept or took the focus can't keep the keys from ending it.
        RAWINPUTDEVICE keyboard{};
        keyboard.usUsagePage = 0x01;  // generic desktop controls
        keyboard.usUsage = 0x06;      // keyboard
        keyboard.dwFlags = RIDEV_INPUTSINK;
        keyboard.hwndTarget = handle;
        RegisterRawInputDevices(&keyboard, 1, sizeof keyboard);
        return std::nullopt;
    }

    bool can_be_seen(const Entry& e) override { return IsWindowVisible(e.native.handle) && !IsIconic(e.native.handle); }

    // Until a message or a stop comes, or the time is up. A preview looks at its host at least ten
    // times a second: its size changes without a word to us.
    void wait_for_events(int64_t nanoseconds) override {
        if (nanoseconds == 0) return;
        DWORD ms = nanoseconds < 0 ? INFINITE : static_cast<DWORD>((nanoseconds + 999999) / 1000000);
        const bool preview =
            std::any_of(windows_.begin(), windows_.end(), [](const auto& w) { return w.second.native.host; });
        if (preview) ms = std::min<DWORD>(ms, 100);
        MsgWaitForMultipleObjects(stop_event ? 1 : 0, &stop_event, FALSE, ms, QS_ALLINPUT);
    }

    void dispatch_events() override {
        MSG message;
        while (!ended_ && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    // The preview follows its host's size, and ends when the host goes (the Control Panel closed
    // or chose another saver): for a preview that is its normal end, not a failure.
    void watch_desktop() override {
        std::vector<WindowId> gone;
        for (auto& [id, e] : windows_) {
            Win32Window& w = e.native;
            if (!w.host) continue;
            if (!IsWindow(w.host)) {
                gone.push_back(id);
                continue;
            }
            const PixelSize size = client_size(w.host);
            if (!(size == w.host_size)) {
                w.host_size = size;
                MoveWindow(w.handle, 0, 0, static_cast<int>(size.width), static_cast<int>(size.height), FALSE);
            }
        }
        for (WindowId id : gone)
            deliver(id, {WindowEvent::CloseRequested{}});
    }

  private:
    static LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM w, LPARAM l) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
            const auto* creation = static_cast<const Creation*>(create->lpCreateParams);
            SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(creation->shell));
            SetWindowLongPtrW(window, sizeof(LONG_PTR), static_cast<LONG_PTR>(creation->id));
        }
        // Messages before WM_NCCREATE, and after the shell is gone, are the system's to answer.
        auto* shell = reinterpret_cast<Win32Shell*>(GetWindowLongPtrW(window, 0));
        if (!shell) return DefWindowProcW(window, message, w, l);
        return shell->handle(window, message, w, l);
    }

    static WindowId id_of(HWND window) {
        return static_cast<WindowId>(static_cast<uintptr_t>(GetWindowLongPtrW(window, sizeof(LONG_PTR))));
    }

    LRESULT handle(HWND window, UINT message, WPARAM w, LPARAM l) {
        const WindowId id = id_of(window);
        auto found = windows_.find(id);
        const bool known = found != windows_.end() && found->second.native.handle == window;
        const bool saver = known && found->second.saver();
        switch (message) {
            case WM_INPUT: {
                RAWINPUT input{};
                UINT size = sizeof input;
                if (saver &&
                    GetRawInputData(reinterpret_cast<HRAWINPUT>(l), RID_INPUT, &input, &size, sizeof(RAWINPUTHEADER)) !=
                        static_cast<UINT>(-1) &&
                    input.header.dwType == RIM_TYPEKEYBOARD) {
                    deliver(id, {WindowEvent::Key{input.data.keyboard.VKey == VK_ESCAPE, false}});
                }
                break;  // DefWindowProc releases the input's buffer
            }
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
                if (known && found->second.native.pointer_hidden && LOWORD(l) == HTCLIENT) {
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
                    const bool preview = found->second.native.host != nullptr;
                    deliver(id, preview ? WindowEvent{WindowEvent::CloseRequested{}}
                                        : WindowEvent{WindowEvent::Destroyed{}});
                    if (preview) {
                        windows_.erase(id);
                        schedule_.forget(id);
                    }
                }
                break;
            case WM_SIZE:
                if (w != SIZE_MINIMIZED) deliver(id, {WindowEvent::Resized{{LOWORD(l), HIWORD(l)}}});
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
                if (app_) deliver_redraws();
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

    HINSTANCE instance_;
    bool cursor_hidden_ = false;
};

// ---- The end of a run on Windows ----

// Ctrl-C, Ctrl-Break or a closed console (when started from one) end the loop cleanly.
BOOL WINAPI on_console_event(DWORD event) {
    stop_signal.store(1);
    if (stop_event) SetEvent(stop_event);
    // For a closed console, Windows ends the process as soon as this returns: the stop guard ends
    // it first, in its own time.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(5000);
    return TRUE;
}

}  // namespace

void install_stop_signals() {
    if (!stop_event) stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool stop_requested() { return stop_signal.load() != 0; }

// (The Win32 shell waits on the stop event itself: there is no descriptor to watch.)
int stop_signal_fd() { return -1; }

void start_stop_guard() {
    if (!stop_event) return;
    std::thread([] {
        WaitForSingleObject(stop_event, INFINITE);
        // The main thread may claim the end meanwhile; then this claim fails and does nothing.
        std::this_thread::sleep_for(std::chrono::nanoseconds(stop_grace_nanoseconds));
        // Not ExitProcess: the main thread may be inside the GPU library, whose shutdown must not
        // run under it.
        if (claim_the_end()) TerminateProcess(GetCurrentProcess(), 0);
    }).detach();
}

void write_error_line(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

std::variant<std::unique_ptr<Shell>, std::string> make_win32_shell() {
    auto shell = std::make_unique<Win32Shell>(GetModuleHandleW(nullptr));
    if (!shell->register_class()) return "the window system can't be reached: " + system_message(GetLastError());
    return std::unique_ptr<Shell>(std::move(shell));
}
