// Plain X windows for surfaces under a virtual X server, and their pixels read back.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <array>
#include <mutex>

#include "webgpu.h"

namespace xwin {

// One connection for the process, safe to use from several threads; null without a display.
inline Display* display() {
    static Display* d = [] {
        XInitThreads();
        return XOpenDisplay(nullptr);
    }();
    return d;
}

// A mapped window filled with magenta, a colour no frame of the show holds. Windows read back
// side by side must not overlap: a covered window's pixels are those of the window over it.
inline Window make(unsigned width, unsigned height, int x = 0, int y = 0) {
    Display* d = display();
    const unsigned long magenta = 0xff00ff;
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, width, height, 0, 0, magenta);
    XMapWindow(d, w);
    XSync(d, False);
    return w;
}

inline void resize(Window w, unsigned width, unsigned height) {
    XResizeWindow(display(), w, width, height);
    XSync(display(), False);
}

inline void destroy(Window w) {
    XDestroyWindow(display(), w);
    XSync(display(), False);
}

inline std::array<int, 3> pixel(Window w, int x, int y) {
    XImage* image = XGetImage(display(), w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return {-1, -1, -1};
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
}

inline WGPUSurface surface(WGPUInstance instance, Window w) {
    WGPUSurfaceSourceXlibWindow source;
    source.display = display();
    source.window = w;
    WGPUSurfaceDescriptor descriptor;
    descriptor.nextInChain = &source.chain;
    return wgpuInstanceCreateSurface(instance, &descriptor);
}

constexpr std::array<int, 3> magenta{255, 0, 255};

}  // namespace xwin
