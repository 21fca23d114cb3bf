/*
 * Builds Objective-C classes at run time from plain C++ functions and keeps what their instances
 * are told in one mutex-guarded table, keyed by object address. A message sent to an object lands
 * in one of these functions, which reads or changes that object's record; the functions after the
 * registration code let a test set up those records, read them and play the host's part.
 * Registration must come first, because making any object looks its class up by name. The mutex is
 * not recursive, so messages, retains and releases happen with it free.
 */
#include "stand_ins.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace host {

using objc::CGRect;

namespace {

// One shape serves objects of whatever class, so a window's record also carries an unused view and
// layer part. The record lives from alloc to dealloc, and its being in the table is what alive()
// reports.
struct Record {
    // Starts at 1 for the reference that alloc hands its caller; object_release sends dealloc when
    // it reaches 0.
    int refs = 1;
    ViewRecord view;
    LayerRecord layer;
    double scale = 1;       // windows
    id content_view = nil;  // windows
    CGRect frame{};         // windows
    std::string text;       // strings
    unsigned long encoding = 0;
    unsigned long event_type = 0;  // events
    id characters = nil;           // events
};

struct Table {
    std::mutex mutex;
    std::map<id, Record> objects;
    // Kept apart from objects because object_dealloc erases the view's record, while
    // dealloc_reached must still answer afterwards.
    std::set<id> dealloced_views;
    std::vector<Observation> observations;
    std::vector<std::pair<id, id>> removed;
    bool refuse_init = false;
    id refused = nil;
    id center = nil;
    id workspace = nil;
    id workspace_center = nil;
    id application = nil;
    id current_event = nil;
    int misplaced_character_requests = 0;
    std::vector<Perform> performs;
};

// The table is allocated once and never deleted, so it can still be used by objects released while
// the process is exiting.
Table& table() {
    static Table* t = new Table;
    return *t;
}

// Runs f on the object's record under the lock and returns its result by value, so no reference to
// the record escapes. f must not send messages or call anything here that takes the lock, or the
// thread would deadlock. The lookup inserts a default record for an unknown address, which alive()
// would then report as living, so pass only objects that are still in the table.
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
// Class methods live on the metaclass, which is what object_getClass gives for a class object.
void add_class_method(Class c, const char* selector, IMP imp, const std::string& types) {
    add(object_getClass(reinterpret_cast<id>(c)), selector, imp, types);
}

// BOOL is encoded differently from one platform to another, so its letter is asked for rather than
// written into the type strings. Both strings are built during static initialisation, so
// register_classes must not be called from another file's static initialiser.
const std::string B(1, objc::bool_encoding());
const std::string rect = objc::rect_encoding;

// NSObject
id object_alloc(id self, SEL) {
    id made = class_createInstance(reinterpret_cast<Class>(self), 0);
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Assigning a fresh record matters because the runtime may hand out an address that was used
    // before; nothing of the earlier object carries over.
    t.objects[made] = Record{};
    return made;
}
id object_init(id self, SEL) { return self; }
// Goes through messages rather than direct calls, so a subclass's own alloc or init is the one
// that runs.
id object_new(id self, SEL) { return objc::send<id>(objc::send<id>(self, "alloc"), "init"); }
id object_retain(id self, SEL) {
    with(self, [](Record& r) { return ++r.refs; });
    return self;
}
void object_release(id self, SEL) {
    // The count drops inside the lock, but dealloc is sent after it is let go, since the dealloc
    // functions take it again. Sending it as a message lets a subclass's override run first.
    if (with(self, [](Record& r) { return --r.refs; }) == 0) objc::send<void>(self, "dealloc");
}
void object_dealloc(id self, SEL) {
    {
        Table& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        // The record goes before the memory does. Once the object is disposed of, another thread's
        // alloc may get the same address, and erasing afterwards would remove the new object's
        // record.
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
            // Bounds start at the view's own origin: a frame at (1440, 0) of 1920 x 1080 gives
            // bounds at (0, 0) of 1920 x 1080.
            v.bounds = CGRect{{0, 0}, frame.size};
            return self;
        }
        // The refusal is used up here, so the initialiser after this one succeeds. The address is
        // noted before the release below, which ends the object if the caller held the sole
        // reference.
        t.refuse_init = false;
        t.refused = self;
    }
    // As an initialiser that fails does: the object goes, nil is the answer.
    object_release(self, nullptr);
    return nil;
}
void view_set_layer(id self, SEL, id layer) {
    // Retaining the new layer before releasing the old one keeps a layer that is set again alive:
    // its count goes 1, 2, 1 instead of touching 0 and being deallocated.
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
void view_start(id self, SEL) {
    with(self, [](Record& r) { return ++r.view.starts; });
}
void view_stop(id self, SEL) {
    with(self, [](Record& r) { return ++r.view.stops; });
}
void view_did_move(id self, SEL) {
    with(self, [](Record& r) { return ++r.view.moves; });
}
// Reached from a subclass's dealloc only if that passes the message on to its superclass, which is
// what dealloc_reached lets a test check. The layer is taken out of the record under the lock and
// released outside it, balancing the retain in view_set_layer. The direct call at the end stands
// for the superclass's dealloc and must come last, as it frees the object.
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
    // The delegate is stored without a retain, so a layer does not keep its delegate alive.
    with(self, [&](Record& r) { return r.layer.delegate = delegate; });
}
void layer_set_contents_scale(id self, SEL, double scale) {
    with(self, [&](Record& r) {
        // Appends rather than overwrites, so a test sees how often the scale was set as well as
        // its values.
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

CGRect window_frame(id self, SEL) {
    return with(self, [](Record& r) { return r.frame; });
}

// NSString
id string_init(id self, SEL, const void* bytes, unsigned long length, unsigned long encoding) {
    with(self, [&](Record& r) {
        // Copies the bytes, so the caller's buffer may go afterwards. The length decides where the
        // text ends, and a zero byte inside it is kept.
        r.text.assign(static_cast<const char*>(bytes), length);
        r.encoding = encoding;
        return 0;
    });
    return self;
}
unsigned long string_length(id self, SEL) {
    // Counts stored bytes without decoding them, so a two-byte UTF-8 character counts as 2.
    return with(self, [](Record& r) { return static_cast<unsigned long>(r.text.size()); });
}
unsigned short string_character(id self, SEL, unsigned long index) {
    // The cast through unsigned char stops sign extension where char is signed: byte 0xE9 gives
    // 0x00E9, not 0xFFE9. An index past the end makes at() throw std::out_of_range.
    return with(self, [&](Record& r) { return static_cast<unsigned short>(static_cast<unsigned char>(r.text.at(index))); });
}

// One shared object per slot of the table, made on first use.
id shared(id Table::*slot, const char* class_name) {
    Table& t = table();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        if (t.*slot) return t.*slot;
    }
    // Made with the lock free, because alloc takes it. Two threads may therefore both get here;
    // the second check keeps whichever object was stored first, and both callers receive that one.
    id made = object_new(reinterpret_cast<id>(cls(class_name)), nullptr);
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!(t.*slot)) t.*slot = made;
    return t.*slot;
}

// NSDistributedNotificationCenter, and the workspace's NSNotificationCenter
id center_default(id, SEL) { return shared(&Table::center, "NSDistributedNotificationCenter"); }
void observe(id center, id observer, SEL selector, id name, id object, unsigned long suspension) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const Record& n = t.objects[name];
    // The name's text and encoding are copied, so the caller may release the string at once. The
    // observer and the object are kept as bare pointers, without a retain.
    t.observations.push_back(Observation{center, observer, selector, n.text, n.encoding, object, suspension});
}
// The plain form is the distributed centre's cover for "coalesce".
void center_add(id self, SEL, id observer, SEL selector, id name, id object) {
    observe(self, observer, selector, name, object, coalesce);
}
void center_add_with(id self, SEL, id observer, SEL selector, id name, id object, unsigned long suspension) {
    observe(self, observer, selector, name, object, suspension);
}
void workspace_center_add(id self, SEL, id observer, SEL selector, id name, id object) {
    observe(self, observer, selector, name, object, 0);
}
void center_remove(id self, SEL, id observer) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Recorded even when nothing matches, so a removal without a registration is still visible to
    // a test. The loop then drops each observation with both this centre and this observer; the
    // same observer's entries at the other centre stay.
    t.removed.emplace_back(self, observer);
    for (auto it = t.observations.begin(); it != t.observations.end();) {
        it = it->center == self && it->observer == observer ? t.observations.erase(it) : it + 1;
    }
}

// NSWorkspace
id workspace_shared(id, SEL) { return shared(&Table::workspace, "NSWorkspace"); }
id workspace_notification_center(id, SEL) { return shared(&Table::workspace_center, "NSNotificationCenter"); }

// NSObject's delayed message: the target and the argument are kept until it is delivered.
void object_perform_later(id self, SEL, SEL selector, id argument, double delay) {
    // These retains are taken before the lock, which object_retain needs for itself. run_loop_for
    // releases both after delivery.
    object_retain(self, nullptr);
    if (argument) object_retain(argument, nullptr);
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.performs.push_back(Perform{self, selector, argument, delay});
}

// NSApplication and NSEvent
id application_shared(id, SEL) { return shared(&Table::application, "NSApplication"); }
id application_current_event(id, SEL) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.current_event;
}
unsigned long event_type(id self, SEL) {
    return with(self, [](Record& r) { return r.event_type; });
}
id event_characters(id self, SEL) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    Record& r = t.objects[self];
    if (r.event_type != 10 && r.event_type != 11) {
        // AppKit raises NSInternalInconsistencyException here; the stand-in counts it and answers nil.
        ++t.misplaced_character_requests;
        return nil;
    }
    return r.characters;
}

// The class cannot be used until objc_registerClassPair is called on it. Instance variables have
// to be added before that point.
Class make_class(Class base, const char* name) {
    Class c = objc_allocateClassPair(base, name, 0);
    return c;
}

}  // namespace

void register_root() {
    if (cls("NSObject")) return;
    // A Nil superclass makes this a root class. The alignment passed to class_addIvar below is a
    // power of two: 3 means 8 bytes for an 8-byte pointer, 2 means 4 bytes.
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
    // Type strings give the return type, then self and the selector, then the arguments. Here v is
    // void, @: the two implied ones, and :@d a selector, an object and a double. They must agree
    // with the C++ function's signature.
    add(o, "performSelector:withObject:afterDelay:", objc::as_imp(&object_perform_later), "v@::@d");
    objc_registerClassPair(o);
}

void register_classes() {
    register_root();
    // Makes a repeated call harmless: the runtime refuses a second class of the same name, and
    // make_class would return Nil.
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
    add(v, "startAnimation", objc::as_imp(&view_start), "v@:");
    add(v, "stopAnimation", objc::as_imp(&view_stop), "v@:");
    add(v, "viewDidMoveToWindow", objc::as_imp(&view_did_move), "v@:");
    add(v, "dealloc", objc::as_imp(&view_dealloc), "v@:");
    objc_registerClassPair(v);

    Class l = make_class(o, "CAMetalLayer");
    add(l, "setDelegate:", objc::as_imp(&layer_set_delegate), "v@:@");
    add(l, "setContentsScale:", objc::as_imp(&layer_set_contents_scale), "v@:d");
    objc_registerClassPair(l);

    Class w = make_class(o, "NSWindow");
    add(w, "backingScaleFactor", objc::as_imp(&window_scale), "d@:");
    add(w, "contentView", objc::as_imp(&window_content_view), "@@:");
    add(w, "frame", objc::as_imp(&window_frame), rect + "@:");
    objc_registerClassPair(w);

    Class s = make_class(o, "NSString");
    add(s, "initWithBytes:length:encoding:", objc::as_imp(&string_init), "@@:r^vQQ");
    add(s, "length", objc::as_imp(&string_length), "Q@:");
    add(s, "characterAtIndex:", objc::as_imp(&string_character), "S@:Q");
    objc_registerClassPair(s);

    Class c = make_class(o, "NSDistributedNotificationCenter");
    add_class_method(c, "defaultCenter", objc::as_imp(&center_default), "@@:");
    add(c, "addObserver:selector:name:object:", objc::as_imp(&center_add), "v@:@:@@");
    add(c, "addObserver:selector:name:object:suspensionBehavior:", objc::as_imp(&center_add_with), "v@:@:@@Q");
    add(c, "removeObserver:", objc::as_imp(&center_remove), "v@:@");
    objc_registerClassPair(c);

    Class n = make_class(o, "NSNotificationCenter");
    add(n, "addObserver:selector:name:object:", objc::as_imp(&workspace_center_add), "v@:@:@@");
    add(n, "removeObserver:", objc::as_imp(&center_remove), "v@:@");
    objc_registerClassPair(n);

    Class ws = make_class(o, "NSWorkspace");
    add_class_method(ws, "sharedWorkspace", objc::as_imp(&workspace_shared), "@@:");
    add(ws, "notificationCenter", objc::as_imp(&workspace_notification_center), "@@:");
    objc_registerClassPair(ws);

    Class a = make_class(o, "NSApplication");
    add_class_method(a, "sharedApplication", objc::as_imp(&application_shared), "@@:");
    add(a, "currentEvent", objc::as_imp(&application_current_event), "@@:");
    objc_registerClassPair(a);

    Class e = make_class(o, "NSEvent");
    add(e, "type", objc::as_imp(&event_type), "Q@:");
    add(e, "charactersIgnoringModifiers", objc::as_imp(&event_characters), "@@:");
    objc_registerClassPair(e);
}

ViewRecord view(id v) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Uses find rather than with(), so asking about an object that has gone gives an empty record
    // and does not bring an entry back into the table.
    auto found = t.objects.find(v);
    return found == t.objects.end() ? ViewRecord{} : found->second.view;
}

LayerRecord layer(id l) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto found = t.objects.find(l);
    if (found == t.objects.end()) return LayerRecord{};
    LayerRecord r = found->second.layer;
    // Existence and the count are filled in at the time of reading; the stored layer part does not
    // keep them up to date.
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

// The caller owns the one reference from alloc and gives it up with release(). After
// refuse_next_init the answer is nil and there is nothing to release.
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

id make_window(double scale, CGRect frame) {
    id w = objc::send_class<id>("NSWindow", "new");
    set_scale(w, scale);
    with(w, [&](Record& r) { return r.frame = frame; });
    return w;
}

void set_scale(id window, double scale) {
    with(window, [&](Record& r) { return r.scale = scale; });
}
void set_content_view(id window, id v) {
    with(window, [&](Record& r) { return r.content_view = v; });
}
void move_to_window(id v, id window) {
    // The window is set before the message, so an override of viewDidMoveToWindow that asks for
    // the window already gets the new one.
    set_window(v, window);
    objc::send<void>(v, "viewDidMoveToWindow");
}
void set_window(id v, id window) {
    with(v, [&](Record& r) { return r.view.window = window; });
}
void set_bounds(id v, CGRect bounds) {
    with(v, [&](Record& r) { return r.view.bounds = bounds; });
}
// Goes through the setter's own function, so the layer is retained by the view just as when
// setLayer: is sent.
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

id distributed_center() { return center_default(nil, nullptr); }
id workspace_center() { return workspace_notification_center(nil, nullptr); }

std::vector<Observation> observations() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.observations;
}
std::vector<std::pair<id, id>> removed_observers() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.removed;
}
int live_strings() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    Class s = cls("NSString");
    int n = 0;
    // Compares the exact class, so an instance of a subclass would not be counted. The text that
    // make_event creates is an NSString too and does count.
    for (const auto& entry : t.objects)
        n += object_getClass(entry.first) == s;
    return n;
}

void post(const char* name) {
    // Walks a copy of the list taken under the lock, so an observer may add or remove observations
    // while it is being told. Only the name is matched: the centre, the object and the suspension
    // behaviour play no part, and the notification passed is nil.
    for (const Observation& o : observations()) {
        if (o.name == name) objc::send_as<void, id>(object_getClass(o.observer), o.observer, o.selector, id(nil));
    }
}

std::vector<Perform> performs() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.performs;
}

// Time passes once, on the first turn; setting seconds to 0 makes later turns only look for more
// due messages. Those go in the order they were queued, not by delay: with delays 0.3 and 0.1, a
// run of 0.5 leaves -0.2 and -0.4, and the 0.3 one is sent first. A message queued during delivery
// with delay 0 goes out in the same call, so a handler that keeps doing so never lets the loop
// end.
void run_loop_for(double seconds) {
    for (;;) {
        Perform due{};
        {
            Table& t = table();
            std::lock_guard<std::mutex> lock(t.mutex);
            for (Perform& p : t.performs)
                p.delay -= seconds;
            seconds = 0;
            auto found = std::find_if(t.performs.begin(), t.performs.end(), [](const Perform& p) { return p.delay <= 0; });
            if (found == t.performs.end()) return;
            due = *found;
            // Taken off the list before it is sent, so a handler that calls performs() sees only
            // what is still waiting. The send happens outside the lock, which lets the handler
            // queue more.
            t.performs.erase(found);
        }
        objc::send_as<void, id>(object_getClass(due.target), due.target, due.selector, due.argument);
        object_release(due.target, nullptr);
        if (due.argument) object_release(due.argument, nullptr);
    }
}

id make_event(unsigned long type, const std::string& characters) {
    id event = objc::send_class<id>("NSEvent", "new");
    id text = objc::send<id>(objc::send_class<id>("NSString", "alloc"), "initWithBytes:length:encoding:",
                             static_cast<const void*>(characters.data()), static_cast<unsigned long>(characters.size()),
                             4ul);
    with(event, [&](Record& r) {
        r.event_type = type;
        r.characters = text;
        return 0;
    });
    return event;
}

void set_current_event(id event) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Held without a retain, so the caller must keep the event alive until another event or nil is
    // set.
    t.current_event = event;
}

int misplaced_character_requests() {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.misplaced_character_requests;
}

id send_id(id receiver, const char* selector) { return objc::send<id>(receiver, selector); }
bool send_bool(id receiver, const char* selector) { return objc::send<BOOL>(receiver, selector) != NO; }
void send_void(id receiver, const char* selector) { objc::send<void>(receiver, selector); }

}  // namespace host
