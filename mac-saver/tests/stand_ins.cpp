#include "stand_ins.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace host {

using objc::CGRect;

namespace {

struct Record {
    int refs = 1;
    ViewRecord view;
    LayerRecord layer;
    double scale = 1;       // windows
    id content_view = nil;  // windows
    std::string text;       // strings
    unsigned long encoding = 0;
};

struct Table {
    std::mutex mutex;
    std::map<id, Record> objects;
    std::set<id> dealloced_views;
    std::vector<Observation> observations;
    std::vector<id> removed;
    bool refuse_init = false;
    id refused = nil;
    id center = nil;
};

Table& table() {
    static Table* t = new Table;
    return *t;
}

template <typename F>
auto with(id object, F f) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return f(t.objects[object]);
}

Class cls(const char* name) { return objc_getClass(name); }

void add(Class c, const char* selector, IMP imp, const std::string& types) {
    class_addMethod(c, sel_registerName(selector), imp, types.c_str());
}
void add_class_method(Class c, const char* selector, IMP imp, const std::string& types) {
    add(object_getClass(reinterpret_cast<id>(c)), selector, imp, types);
}

const std::string B(1, objc::bool_encoding());
const std::string rect = objc::rect_encoding;

// NSObject
id object_alloc(id self, SEL) {
    id made = class_createInstance(reinterpret_cast<Class>(self), 0);
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.objects[made] = Record{};
    return made;
}
id object_init(id self, SEL) { return self; }
id object_new(id self, SEL) { return objc::send<id>(objc::send<id>(self, "alloc"), "init"); }
id object_retain(id self, SEL) {
    with(self, [](Record& r) { return ++r.refs; });
    return self;
}
void object_release(id self, SEL) {
    if (with(self, [](Record& r) { return --r.refs; }) == 0) objc::send<void>(self, "dealloc");
}
void object_dealloc(id self, SEL) {
    {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        t.objects.erase(self);
    }
    object_dispose(self);
}

// ScreenSaverView
id view_init(id self, SEL, CGRect frame, BOOL preview) {
    Table& t = table();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        if (!t.refuse_init) {
            ViewRecord& v = t.objects[self].view;
            v.exists = true;
            v.frame = frame;
            v.preview = preview;
            v.bounds = CGRect{{0, 0}, frame.size};
            return self;
        }
        t.refuse_init = false;
        t.refused = self;
    }
    // As an initialiser that fails does: the object goes, nil is the answer.
    object_release(self, nullptr);
    return nil;
}
void view_set_layer(id self, SEL, id layer) {
    if (layer) object_retain(layer, nullptr);
    id old = with(self, [&](Record& r) { return std::exchange(r.view.layer, layer); });
    if (old) object_release(old, nullptr);
}
id view_layer(id self, SEL) {
    return with(self, [](Record& r) { return r.view.layer; });
}
void view_set_wants_layer(id self, SEL, BOOL wants) {
    with(self, [&](Record& r) {
        r.view.wants_layer = wants;
        return ++r.view.wants_layer_calls;
    });
}
void view_set_interval(id self, SEL, double interval) {
    with(self, [&](Record& r) { return r.view.interval = interval; });
}
id view_window(id self, SEL) {
    return with(self, [](Record& r) { return r.view.window; });
}
CGRect view_bounds(id self, SEL) {
    return with(self, [](Record& r) { return r.view.bounds; });
}
void view_dealloc(id self, SEL) {
    id layer = with(self, [](Record& r) { return std::exchange(r.view.layer, nil); });
    if (layer) object_release(layer, nullptr);
    {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        t.dealloced_views.insert(self);
    }
    object_dealloc(self, nullptr);
}

// CAMetalLayer
void layer_set_delegate(id self, SEL, id delegate) {
    with(self, [&](Record& r) { return r.layer.delegate = delegate; });
}
void layer_set_contents_scale(id self, SEL, double scale) {
    with(self, [&](Record& r) {
        r.layer.contents_scales.push_back(scale);
        return 0;
    });
}

// NSWindow
double window_scale(id self, SEL) {
    return with(self, [](Record& r) { return r.scale; });
}

id window_content_view(id self, SEL) {
    return with(self, [](Record& r) { return r.content_view; });
}

// NSString
id string_init(id self, SEL, const void* bytes, unsigned long length, unsigned long encoding) {
    with(self, [&](Record& r) {
        r.text.assign(static_cast<const char*>(bytes), length);
        r.encoding = encoding;
        return 0;
    });
    return self;
}

// NSDistributedNotificationCenter
id center_default(id self, SEL) {
    Table& t = table();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        if (t.center) return t.center;
    }
    id made = object_new(self, nullptr);
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.center) t.center = made;
    return t.center;
}
void center_add(id, SEL, id observer, SEL selector, id name, id object) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const Record& n = t.objects[name];
    t.observations.push_back(Observation{observer, selector, n.text, n.encoding, object});
}
void center_remove(id, SEL, id observer) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.removed.push_back(observer);
    for (auto it = t.observations.begin(); it != t.observations.end();) {
        it = it->observer == observer ? t.observations.erase(it) : it + 1;
    }
}

Class make_class(Class base, const char* name) {
    Class c = objc_allocateClassPair(base, name, 0);
    return c;
}

}  // namespace

void register_root() {
    if (cls("NSObject")) return;
    Class o = make_class(Nil, "NSObject");
    // A root class declares the pointer to its class that every object starts with; without it
    // objects would be allocated with no room for it.
    class_addIvar(o, "isa", sizeof(Class), sizeof(Class) == 8 ? 3 : 2, "#");
    add_class_method(o, "alloc", objc::as_imp(&object_alloc), "@@:");
    add_class_method(o, "new", objc::as_imp(&object_new), "@@:");
    add(o, "init", objc::as_imp(&object_init), "@@:");
    add(o, "retain", objc::as_imp(&object_retain), "@@:");
    add(o, "release", objc::as_imp(&object_release), "v@:");
    add(o, "dealloc", objc::as_imp(&object_dealloc), "v@:");
    objc_registerClassPair(o);
}

void register_classes() {
    register_root();
    if (cls("ScreenSaverView")) return;
    Class o = cls("NSObject");

    Class v = make_class(o, "ScreenSaverView");
    add(v, "initWithFrame:isPreview:", objc::as_imp(&view_init), "@@:" + rect + B);
    add(v, "setLayer:", objc::as_imp(&view_set_layer), "v@:@");
    add(v, "layer", objc::as_imp(&view_layer), "@@:");
    add(v, "setWantsLayer:", objc::as_imp(&view_set_wants_layer), "v@:" + B);
    add(v, "setAnimationTimeInterval:", objc::as_imp(&view_set_interval), "v@:d");
    add(v, "window", objc::as_imp(&view_window), "@@:");
    add(v, "bounds", objc::as_imp(&view_bounds), rect + "@:");
    add(v, "dealloc", objc::as_imp(&view_dealloc), "v@:");
    objc_registerClassPair(v);

    Class l = make_class(o, "CAMetalLayer");
    add(l, "setDelegate:", objc::as_imp(&layer_set_delegate), "v@:@");
    add(l, "setContentsScale:", objc::as_imp(&layer_set_contents_scale), "v@:d");
    objc_registerClassPair(l);

    Class w = make_class(o, "NSWindow");
    add(w, "backingScaleFactor", objc::as_imp(&window_scale), "d@:");
    add(w, "contentView", objc::as_imp(&window_content_view), "@@:");
    objc_registerClassPair(w);

    Class s = make_class(o, "NSString");
    add(s, "initWithBytes:length:encoding:", objc::as_imp(&string_init), "@@:r^vQQ");
    objc_registerClassPair(s);

    Class c = make_class(o, "NSDistributedNotificationCenter");
    add_class_method(c, "defaultCenter", objc::as_imp(&center_default), "@@:");
    add(c, "addObserver:selector:name:object:", objc::as_imp(&center_add), "v@:@:@@");
    add(c, "removeObserver:", objc::as_imp(&center_remove), "v@:@");
    objc_registerClassPair(c);
}

ViewRecord view(id v) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto found = t.objects.find(v);
    return found == t.objects.end() ? ViewRecord{} : found->second.view;
}

LayerRecord layer(id l) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto found = t.objects.find(l);
    if (found == t.objects.end()) return LayerRecord{};
    LayerRecord r = found->second.layer;
    r.exists = true;
    r.refs = found->second.refs;
    return r;
}

bool alive(id object) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.objects.count(object) != 0;
}

bool dealloc_reached(id v) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.dealloced_views.count(v) != 0;
}

id make_view(const char* class_name, CGRect frame, bool preview) {
    id made = objc::send_class<id>(class_name, "alloc");
    return objc::send<id>(made, "initWithFrame:isPreview:", frame, static_cast<BOOL>(preview ? YES : NO));
}

void release(id object) { objc::send<void>(object, "release"); }

void refuse_next_init() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.refuse_init = true;
}

id last_refused() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.refused;
}

id make_window(double scale) {
    id w = objc::send_class<id>("NSWindow", "new");
    set_scale(w, scale);
    return w;
}

void set_scale(id window, double scale) {
    with(window, [&](Record& r) { return r.scale = scale; });
}
void set_content_view(id window, id v) {
    with(window, [&](Record& r) { return r.content_view = v; });
}
void set_window(id v, id window) {
    with(v, [&](Record& r) { return r.view.window = window; });
}
void set_bounds(id v, CGRect bounds) {
    with(v, [&](Record& r) { return r.view.bounds = bounds; });
}
void set_layer(id v, id l) { view_set_layer(v, nullptr, l); }
void set_x_window(id l, unsigned long x_window) {
    with(l, [&](Record& r) { return r.layer.x_window = x_window; });
}
unsigned long x_window_of(id l) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto found = t.objects.find(l);
    return found == t.objects.end() ? 0 : found->second.layer.x_window;
}

std::vector<Observation> observations() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.observations;
}
std::vector<id> removed_observers() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.removed;
}
int live_strings() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    Class s = cls("NSString");
    int n = 0;
    for (const auto& entry : t.objects)
        n += object_getClass(entry.first) == s;
    return n;
}

void post(const char* name) {
    for (const Observation& o : observations()) {
        if (o.name == name) objc::send_as<void, id>(object_getClass(o.observer), o.observer, o.selector, id(nil));
    }
}

id send_id(id receiver, const char* selector) { return objc::send<id>(receiver, selector); }
bool send_bool(id receiver, const char* selector) { return objc::send<BOOL>(receiver, selector) != NO; }
void send_void(id receiver, const char* selector) { objc::send<void>(receiver, selector); }

}  // namespace host
