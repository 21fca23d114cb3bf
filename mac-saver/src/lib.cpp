// The plug-in's Objective-C side: when the library is loaded it registers NorvyScreenSaverView, a
// ScreenSaverView subclass whose methods hand every decision to the portable core (views.h). Only
// the runtime's C functions are used, so this builds and is tested against GCC's runtime as well.
#include "lib.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>

#include "objc.h"
#include "views.h"

namespace {

using objc::CGRect;
using objc::send;
using objc::send_class;

const char* const will_stop_name = "com.apple.screensaver.willstop";
// AppKit's NSWorkspaceWillSleepNotification, whose value is its name.
const char* const will_sleep_name = "NSWorkspaceWillSleepNotification";
const unsigned long utf8_encoding = 4;          // NSUTF8StringEncoding
const unsigned long deliver_immediately = 4;    // NSNotificationSuspensionBehaviorDeliverImmediately
// From the will-stop notice to the end of the process. The host relaunches itself soon after its
// process ends (macOS 26); ending inside its stop sequence, with the GPU's threads at work, makes
// it churn.
const double end_delay = 2.0;

WGPUSurface metal_layer_surface(WGPUInstance instance, void* layer) {
    WGPUSurfaceSourceMetalLayer source;
    source.layer = layer;
    WGPUSurfaceDescriptor descriptor;
    descriptor.nextInChain = &source.chain;
    return wgpuInstanceCreateSurface(instance, &descriptor);
}

// The class this library registered: superclass calls go to its superclass, whatever the
// receiver's own class.
Class view_class = Nil;

template <typename R, typename... A>
R send_super(id self, SEL selector, A... args) {
    return objc::send_as<R, A...>(class_getSuperclass(view_class), self, selector, args...);
}

id windowless_window(id, SEL) noexcept { return nil; }

// The layers' delegate: code that looks for a window through a layer's delegate finds none.
id windowless() {
    static id shared = [] {
        Class cls = objc_getClass("NorvyWindowless");
        if (!cls) {
            Class base = objc_getClass("NSObject");
            if (!base) return id(nil);
            cls = objc_allocateClassPair(base, "NorvyWindowless", 0);
            if (!cls) return id(nil);
            class_addMethod(cls, sel_registerName("window"), objc::as_imp(&windowless_window), "@@:");
            objc_registerClassPair(cls);
        }
        return send<id>(reinterpret_cast<id>(cls), "new");
    }();
    return shared;
}

id distributed_center() { return send_class<id>("NSDistributedNotificationCenter", "defaultCenter"); }
id workspace_center() { return send<id>(send_class<id>("NSWorkspace", "sharedWorkspace"), "notificationCenter"); }

// A new NSString of UTF-8 text (the caller releases it).
id string(const char* text) {
    return send<id>(send_class<id>("NSString", "alloc"), "initWithBytes:length:encoding:", static_cast<const void*>(text),
                    static_cast<unsigned long>(std::char_traits<char>::length(text)), utf8_encoding);
}

class ObjcHost : public saver::ViewHost {
  public:
    explicit ObjcHost(id view) : view_(view) {}

    void* window() override { return send<id>(view_, "window"); }
    Rect bounds() override {
        const CGRect r = send<CGRect>(view_, "bounds");
        return Rect{r.origin.x, r.origin.y, r.size.width, r.size.height};
    }
    double backing_scale(void* window) override { return send<double>(static_cast<id>(window), "backingScaleFactor"); }
    Rect window_frame(void* window) override {
        const CGRect r = send<CGRect>(static_cast<id>(window), "frame");
        return Rect{r.origin.x, r.origin.y, r.size.width, r.size.height};
    }
    void* layer() override { return send<id>(view_, "layer"); }
    void set_contents_scale(void* layer, double scale) override {
        send<void>(static_cast<id>(layer), "setContentsScale:", scale);
    }
    std::variant<gpu::Surface, std::string> surface(WGPUInstance instance, void* layer) override {
        NorvySurfaceFactory factory = saver::surface_factory.load();
        gpu::Surface made(factory ? factory(instance, layer) : metal_layer_surface(instance, layer));
        if (!made) return std::string("the layer gives no surface");
        return made;
    }

  private:
    id view_;
};

// The methods. They are noexcept: a failure inside ends the process rather than unwinding into the
// host.

id init_with_frame(id self, SEL cmd, CGRect frame, BOOL is_preview) noexcept {
    self = send_super<id>(self, cmd, frame, is_preview);
    if (!self) return nil;

    id layer = send_class<id>("CAMetalLayer", "new");
    send<void>(layer, "setDelegate:", windowless());
    send<void>(self, "setLayer:", layer);
    send<void>(self, "setWantsLayer:", static_cast<BOOL>(YES));
    send<void>(layer, "release");

    send<void>(self, "setAnimationTimeInterval:", 1.0 / 60.0);

    std::timespec wall{};
    std::timespec_get(&wall, TIME_UTC);
    saver::add_view(self, saver::view_seed(wall, reinterpret_cast<uintptr_t>(self)), frame.size.width,
                    frame.size.height);

    // Every view hears the saver's end, whatever isPreview says: whether it ends the process is
    // decided by the views' sizes when it comes. Delivered at once, even while the host is not the
    // active application (the plain form of this call coalesces and may be held back).
    id name = string(will_stop_name);
    send<void>(distributed_center(), "addObserver:selector:name:object:suspensionBehavior:", self,
               sel_registerName("norvyWillStop:"), name, id(nil), deliver_immediately);
    send<void>(name, "release");
    name = string(will_sleep_name);
    send<void>(workspace_center(), "addObserver:selector:name:object:", self, sel_registerName("norvyWillSleep:"), name,
               id(nil));
    send<void>(name, "release");
    return self;
}

void animate_one_frame(id self, SEL) noexcept {
    ObjcHost host(self);
    saver::animate(self, host);
}

BOOL has_configure_sheet(id, SEL) noexcept { return NO; }

// The host starts, stops or moves a view; hosts from macOS 14 on never stop or release full-screen
// views, so each of these, and the will-stop notice, is a way to stop drawing.
void start_animation(id self, SEL cmd) noexcept {
    send_super<void>(self, cmd);
    saver::start_view(self);
}

void stop_animation(id self, SEL cmd) noexcept {
    saver::stop_view(self);
    send_super<void>(self, cmd);
}

void view_did_move_to_window(id self, SEL cmd) noexcept {
    send_super<void>(self, cmd);
    if (!send<id>(self, "window")) saver::stop_view(self);
}

void will_sleep(id self, SEL, id) noexcept { saver::stop_view(self); }

// The screen saver is stopping: every view stops at once, and a saver's process ends a little
// later, once, from the main run loop (distributed notifications arrive on the main thread).
void will_stop(id self, SEL, id) noexcept {
    if (saver::will_stop()) {
        send<void>(self, "performSelector:withObject:afterDelay:", sel_registerName("norvyEnd:"), id(nil), end_delay);
    }
}

// Exit handlers run; no view is released first.
void end(id, SEL, id) noexcept { std::exit(0); }

void dealloc(id self, SEL cmd) noexcept {
    saver::remove_view(self);
    send<void>(distributed_center(), "removeObserver:", self);
    send<void>(workspace_center(), "removeObserver:", self);
    send_super<void>(self, cmd);
}

__attribute__((constructor)) void register_view_class() {
    if (objc_getClass("NorvyScreenSaverView")) return;
    Class base = objc_getClass("ScreenSaverView");
    if (!base) return;
    Class cls = objc_allocateClassPair(base, "NorvyScreenSaverView", 0);
    if (!cls) return;

    static const std::string init_types = std::string("@@:") + objc::rect_encoding + objc::bool_encoding();
    static const std::string sheet_types = std::string(1, objc::bool_encoding()) + "@:";
    class_addMethod(cls, sel_registerName("initWithFrame:isPreview:"), objc::as_imp(&init_with_frame),
                    init_types.c_str());
    class_addMethod(cls, sel_registerName("animateOneFrame"), objc::as_imp(&animate_one_frame), "v@:");
    class_addMethod(cls, sel_registerName("hasConfigureSheet"), objc::as_imp(&has_configure_sheet),
                    sheet_types.c_str());
    class_addMethod(cls, sel_registerName("startAnimation"), objc::as_imp(&start_animation), "v@:");
    class_addMethod(cls, sel_registerName("stopAnimation"), objc::as_imp(&stop_animation), "v@:");
    class_addMethod(cls, sel_registerName("viewDidMoveToWindow"), objc::as_imp(&view_did_move_to_window), "v@:");
    class_addMethod(cls, sel_registerName("norvyWillSleep:"), objc::as_imp(&will_sleep), "v@:@");
    class_addMethod(cls, sel_registerName("norvyWillStop:"), objc::as_imp(&will_stop), "v@:@");
    class_addMethod(cls, sel_registerName("norvyEnd:"), objc::as_imp(&end), "v@:@");
    class_addMethod(cls, sel_registerName("dealloc"), objc::as_imp(&dealloc), "v@:");
    objc_registerClassPair(cls);
    view_class = cls;
}

}  // namespace

std::atomic<NorvySurfaceFactory> saver::surface_factory{nullptr};
