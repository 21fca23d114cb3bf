#include "metal_layer.h"

#include <objc/runtime.h>

namespace {

// A message sent through the runtime's C functions alone (the same way as the screen-saver
// plug-in does), so this file also builds against GCC's runtime, where its tests run.
template <typename R, typename... A>
R send(id receiver, const char* selector, A... args) {
    if (!receiver) return R();
    SEL sel = sel_registerName(selector);
    IMP imp = class_getMethodImplementation(object_getClass(receiver), sel);
    if (!imp) return R();
    return reinterpret_cast<R (*)(id, SEL, A...)>(reinterpret_cast<void (*)()>(imp))(receiver, sel, args...);
}

}  // namespace

void* metal_layer_for(void* ns_window) {
    id window = static_cast<id>(ns_window);
    id view = send<id>(window, "contentView");
    Class metal_layer = objc_getClass("CAMetalLayer");
    if (!view || !metal_layer) return nullptr;
    id layer = send<id>(reinterpret_cast<id>(metal_layer), "new");
    send<void>(layer, "setContentsScale:", send<double>(window, "backingScaleFactor"));
    // A layer-hosting view: the layer first, then the wish for one. The view keeps the layer.
    send<void>(view, "setLayer:", layer);
    send<void>(view, "setWantsLayer:", static_cast<BOOL>(YES));
    send<void>(layer, "release");
    return layer;
}
