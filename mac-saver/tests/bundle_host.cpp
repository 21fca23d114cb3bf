// A host of its own for Norvy.saver, run on a Mac: it loads the bundle as the system's screen-saver
// host does (NSBundle, then the principal class by its name), makes a view in a window that is
// never shown, starts its animation, draws a few frames and checks that the view drew: the GPU
// set-up configures the view's Metal layer with a device and a drawable of the view's pixel size,
// and a failed one leaves it without. Then a full-screen view draws, the saver's will-stop notice
// is posted, and no drawable is taken after it arrives; the saver ends this process about 2 s
// later, with status 0. Only the Objective-C runtime's C functions, like the glue.
//
// usage: norvy_saver_host PATH/Norvy.saver
// Status 0 when the view drew and the saver ended as it should, 1 when something failed, 77 when
// this Mac has no Metal device (a virtual machine without a GPU), so that CTest reports the run as
// skipped.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// Drawables taken from any CAMetalLayer: each is a frame drawn.
int drawables_taken = 0;
IMP next_drawable = nullptr;
id counting_next_drawable(id self, SEL cmd) {
    ++drawables_taken;
    return objc::as_function<id>(next_drawable)(self, cmd);
}
void count_drawables() {
    Class layer = objc_getClass("CAMetalLayer");
    SEL selector = sel_registerName("nextDrawable");
    next_drawable = class_replaceMethod(layer, selector, objc::as_imp(&counting_next_drawable),
                                        method_getTypeEncoding(class_getInstanceMethod(layer, selector)));
}

using Clock = std::chrono::steady_clock;
Clock::time_point notice_posted;
bool ended_by_the_saver = false;

// The saver's end: this process's last word.
void at_end() {
    if (!ended_by_the_saver) return;
    const double after = std::chrono::duration<double>(Clock::now() - notice_posted).count();
    std::printf("norvy_saver_host: the saver ended the process %.2f s after the notice\n", after);
    check(after >= 1.5 && after <= 3.5, "it ended about 2 s after the notice");
    std::fflush(stdout);
    if (failures) std::_Exit(1);
}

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
    if (failures) return 1;

    // A full-screen view (by its size; the flag says preview, as hosts sometimes wrongly do), then
    // the saver's end.
    const CGRect screen{{0, 0}, {1440, 900}};
    id screen_window = send<id>(send_class<id>("NSWindow", "alloc"), "initWithContentRect:styleMask:backing:defer:",
                                screen, borderless, buffered, static_cast<BOOL>(NO));
    id saver = send<id>(send<id>(principal, "alloc"), "initWithFrame:isPreview:", screen, static_cast<BOOL>(YES));
    check(saver != nil, "the full-screen view is made");
    if (!screen_window || !saver) return 1;
    send<void>(screen_window, "setContentView:", saver);
    count_drawables();
    send<void>(saver, "startAnimation");
    for (int frame_number = 0; frame_number < 5; ++frame_number) {
        send<void>(saver, "animateOneFrame");
        run_loop_for(0.05);
    }
    check(drawables_taken > 0, "the full-screen view draws");

    std::atexit(at_end);
    ended_by_the_saver = true;
    notice_posted = Clock::now();
    send<void>(send_class<id>("NSDistributedNotificationCenter", "defaultCenter"),
               "postNotificationName:object:userInfo:deliverImmediately:", string("com.apple.screensaver.willstop"),
               id(nil), id(nil), static_cast<BOOL>(YES));
    run_loop_for(0.5);  // the notice comes back through the system
    const int taken = drawables_taken;
    for (int frame_number = 0; frame_number < 10; ++frame_number) {
        send<void>(saver, "animateOneFrame");
        run_loop_for(0.02);
    }
    check(drawables_taken == taken, "no frame is drawn after the notice");
    run_loop_for(5);
    ended_by_the_saver = false;
    check(false, "the saver ended the process");
    return 1;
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
