// A host of its own for Norvy.saver, run on a Mac: it loads the bundle as the system's screen-saver
// host does (NSBundle, then the principal class by its name), makes a view in a window that is
// never shown, starts its animation, draws a few frames and checks that the view drew: the GPU
// set-up configures the view's Metal layer with a device and a drawable of the view's pixel size,
// and a failed one leaves it without. Only the Objective-C runtime's C functions, like the glue.
//
// usage: norvy_saver_host PATH/Norvy.saver
// Status 0 when the view drew, 1 when something failed, 77 when this Mac has no Metal device (a
// virtual machine without a GPU), so that CTest reports the run as skipped.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "objc.h"

extern "C" id MTLCreateSystemDefaultDevice(void);

namespace {

using objc::CGRect;
using objc::CGSize;
using objc::send;
using objc::send_class;

const unsigned long borderless = 0;  // NSWindowStyleMaskBorderless
const unsigned long buffered = 2;    // NSBackingStoreBuffered

int failures = 0;

void check(bool ok, const char* what) {
    std::printf("norvy_saver_host: %s: %s\n", what, ok ? "ok" : "FAILED");
    if (!ok) ++failures;
}

id string(const char* text) { return send_class<id>("NSString", "stringWithUTF8String:", text); }

// Lets the run loop turn for a moment: the view's animation timer and the layer's presentation
// run on it.
void run_loop_for(double seconds) {
    id until = send_class<id>("NSDate", "dateWithTimeIntervalSinceNow:", seconds);
    send<void>(send_class<id>("NSRunLoop", "currentRunLoop"), "runUntilDate:", until);
}

int host(const char* bundle_path) {
    id device = MTLCreateSystemDefaultDevice();
    if (!device) {
        std::printf("norvy_saver_host: this Mac has no Metal device: nothing to draw with\n");
        return 77;
    }
    send<void>(device, "release");
    send_class<id>("NSApplication", "sharedApplication");

    id bundle = send_class<id>("NSBundle", "bundleWithPath:", string(bundle_path));
    check(bundle != nil, "the bundle opens");
    if (!bundle) return 1;
    check(send<BOOL>(bundle, "load"), "the bundle loads");
    id principal = send<id>(bundle, "principalClass");
    Class cls = reinterpret_cast<Class>(principal);
    check(cls && std::strcmp(class_getName(cls), "NorvyScreenSaverView") == 0, "its principal class is NorvyScreenSaverView");
    check(cls && class_getSuperclass(cls) == objc_getClass("ScreenSaverView"), "a ScreenSaverView");
    if (!cls) return 1;

    const CGRect frame{{0, 0}, {320, 200}};
    id window = send<id>(send_class<id>("NSWindow", "alloc"), "initWithContentRect:styleMask:backing:defer:", frame,
                         borderless, buffered, static_cast<BOOL>(NO));
    // A preview: a full-screen view would also end this process on the saver's will-stop notice.
    id view = send<id>(send<id>(principal, "alloc"), "initWithFrame:isPreview:", frame, static_cast<BOOL>(YES));
    check(view != nil, "the view is made");
    if (!window || !view) return 1;
    send<void>(window, "setContentView:", view);

    send<void>(view, "startAnimation");
    for (int frame_number = 0; frame_number < 5; ++frame_number) {
        send<void>(view, "animateOneFrame");
        run_loop_for(0.05);
    }
    send<void>(view, "stopAnimation");

    id layer = send<id>(view, "layer");
    check(layer && std::strcmp(object_getClassName(layer), "CAMetalLayer") == 0, "the view draws into a CAMetalLayer");
    check(send<id>(layer, "device") != nil, "the GPU was set up on the layer");
    const double scale = send<double>(window, "backingScaleFactor");
    const CGSize drawable = send<CGSize>(layer, "drawableSize");
    std::printf("norvy_saver_host: drawable %gx%g at scale %g\n", drawable.width, drawable.height, scale);
    check(drawable.width == std::round(320 * scale) && drawable.height == std::round(200 * scale),
          "the drawable is the view's size in pixels");

    send<void>(window, "setContentView:", id(nil));
    send<void>(view, "release");
    send<void>(window, "close");
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: norvy_saver_host PATH/Norvy.saver\n");
        return 2;
    }
    id pool = send_class<id>("NSAutoreleasePool", "new");
    const int status = host(argv[1]);
    send<void>(pool, "drain");
    return status;
}
