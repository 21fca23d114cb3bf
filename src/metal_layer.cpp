#include "metal_layer.h"

#include "objc.h"

using objc::send;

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
