// Stands in for the Control Panel's preview: a window that another program may draw in as its
// child. Prints the window's handle (as Windows passes it after /p), keeps the window for the
// given seconds while watching for a child, then closes it and prints what it saw:
// "child WIDTHxHEIGHT" (the child's size when last seen) or "no child".
//   preview_host SECONDS [WIDTHxHEIGHT]
#include <cstdio>
#include <cstdlib>

#include "win32_text.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: preview_host SECONDS [WIDTHxHEIGHT]\n", stderr);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    int width = 320, height = 200;
    if (argc > 2 && std::sscanf(argv[2], "%dx%d", &width, &height) != 2) return 2;

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = CreateSolidBrush(RGB(255, 0, 255));
    wc.lpszClassName = L"preview host";
    RegisterClassExW(&wc);
    RECT frame{0, 0, width, height};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    HWND host = CreateWindowExW(0, wc.lpszClassName, L"preview host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, wc.hInstance,
                                nullptr);
    if (!host) return 1;
    std::printf("%llu\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(host)));
    std::fflush(stdout);

    RECT seen{};
    bool child = false;
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    while (GetTickCount64() < end) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (HWND c = GetWindow(host, GW_CHILD)) {
            child = true;
            GetClientRect(c, &seen);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    DestroyWindow(host);
    if (child) {
        std::printf("child %ldx%ld\n", seen.right - seen.left, seen.bottom - seen.top);
    } else {
        std::puts("no child");
    }
    return 0;
}
