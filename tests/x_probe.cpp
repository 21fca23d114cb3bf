// A small X client for the on-screen tests:
//   x_probe window WxH [KIND]   makes a plain window with a magenta background, prints its id,
//                               and keeps it until a signal ends the process; KIND "argb" makes it
//                               of a 32-bit visual with alpha, "input-only" an InputOnly window
//   x_probe close ID            asks the window to close, as a window manager's close button does
//   x_probe grab                takes the keyboard (as an open menu or a locker does), prints
//                               "grabbed", and holds it until a signal ends the process
//   x_probe look ID [FILE.png]  reads the window's pixels (ID 0: the root window) as they are on
//                               the screen and prints "WIDTH HEIGHT COLOURS MAGENTA BRIGHT":
//                               distinct colours, and the share of magenta and of bright pixels;
//                               with FILE, also writes the screenshot as a PNG
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "headless.h"

namespace {

int usage() {
    std::fputs("usage: x_probe window WxH [argb|input-only] | x_probe close ID | x_probe grab | x_probe look ID [FILE.png]\n",
               stderr);
    return 2;
}

int make_window(Display* display, const char* size, const char* kind) {
    unsigned width = 0, height = 0;
    if (std::sscanf(size, "%ux%u", &width, &height) != 2 || !width || !height) return usage();
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    Window window = 0;
    if (!kind) {
        window = XCreateSimpleWindow(display, root, 0, 0, width, height, 0, 0, 0xFF00FF);
    } else if (std::strcmp(kind, "argb") == 0) {
        XVisualInfo info{};
        if (!XMatchVisualInfo(display, screen, 32, TrueColor, &info)) return 1;
        XSetWindowAttributes a{};
        a.colormap = XCreateColormap(display, root, info.visual, AllocNone);
        a.background_pixel = 0xFFFF00FF;
        a.border_pixel = 0;
        window = XCreateWindow(display, root, 0, 0, width, height, 0, 32, InputOutput, info.visual,
                               CWColormap | CWBackPixel | CWBorderPixel, &a);
    } else if (std::strcmp(kind, "input-only") == 0) {
        window = XCreateWindow(display, root, 0, 0, width, height, 0, 0, InputOnly, CopyFromParent, 0, nullptr);
    } else {
        return usage();
    }
    XStoreName(display, window, "x_probe");
    XMapWindow(display, window);
    XSync(display, False);
    std::printf("0x%lx\n", window);
    std::fflush(stdout);
    // Held until a signal ends the process; the server then destroys the window.
    for (;;)
        pause();
}

int hold_keyboard(Display* display) {
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
    for (int i = 0; i < 200; ++i) {
        if (XGrabKeyboard(display, window, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess) {
            std::puts("grabbed");
            std::fflush(stdout);
            for (;;)
                pause();
        }
        usleep(10000);
    }
    return 1;
}

int look(Display* display, const char* id, const char* png) {
    Window window = std::strtoul(id, nullptr, 0);
    if (window == 0) window = DefaultRootWindow(display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return 1;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!image) return 1;
    std::unordered_set<unsigned long> colours;
    size_t magenta = 0, bright = 0;
    Picture picture;
    picture.width = static_cast<uint32_t>(attributes.width);
    picture.height = static_cast<uint32_t>(attributes.height);
    picture.rgba.reserve(static_cast<size_t>(picture.width) * picture.height * 4);
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y) & 0xFFFFFF;
            colours.insert(p);
            const unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            if (p == 0xFF00FF) ++magenta;
            if (r + g + b > 60) ++bright;
            picture.rgba.insert(picture.rgba.end(),
                                {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 255});
        }
    }
    XDestroyImage(image);
    const double total = static_cast<double>(attributes.width) * attributes.height;
    std::printf("%d %d %zu %.4f %.4f\n", attributes.width, attributes.height, colours.size(),
                static_cast<double>(magenta) / total, static_cast<double>(bright) / total);
    if (png) {
        if (auto error = write_png(png, picture)) {
            std::fprintf(stderr, "x_probe: %s\n", error->c_str());
            return 1;
        }
    }
    return 0;
}

// What a window manager's close button does: WM_DELETE_WINDOW through WM_PROTOCOLS.
int ask_to_close(Display* display, const char* id) {
    const Window window = std::strtoul(id, nullptr, 0);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (argc < 3 && std::strcmp(argv[1], "grab") != 0)) return usage();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("x_probe: no X display\n", stderr);
        return 1;
    }
    int status = 2;
    if (std::strcmp(argv[1], "window") == 0) {
        status = make_window(display, argv[2], argc > 3 ? argv[3] : nullptr);
    } else if (std::strcmp(argv[1], "look") == 0) {
        status = look(display, argv[2], argc > 3 ? argv[3] : nullptr);
    } else if (std::strcmp(argv[1], "grab") == 0) {
        status = hold_keyboard(display);
    } else if (std::strcmp(argv[1], "close") == 0) {
        status = ask_to_close(display, argv[2]);
    } else {
        usage();
    }
    XCloseDisplay(display);
    return status;
}
