// Stand-ins for the classes the macOS host gives the plug-in (NSObject, ScreenSaverView,
// CAMetalLayer, NSWindow, NSString, NSDistributedNotificationCenter), registered with the real
// Objective-C runtime. They keep what the plug-in sends them in a table the tests read.
#pragma once

#include <string>
#include <vector>

#include "objc.h"

namespace host {

// NSObject alone, or every stand-in class. Call before the plug-in library is loaded.
void register_root();
void register_classes();

struct ViewRecord {
    bool exists = false;
    objc::CGRect frame{};
    bool preview = false;
    id layer = nil;
    bool wants_layer = false;
    int wants_layer_calls = 0;
    double interval = 0;
    id window = nil;
    objc::CGRect bounds{};
};
struct LayerRecord {
    bool exists = false;
    id delegate = nil;
    int refs = 0;
    std::vector<double> contents_scales;
    unsigned long x_window = 0;
};
struct Observation {
    id observer;
    SEL selector;
    std::string name;
    unsigned long encoding;
    id object;
};

ViewRecord view(id view);
LayerRecord layer(id layer);
bool alive(id object);
// Views whose ScreenSaverView dealloc ran.
bool dealloc_reached(id view);

// Makes a view: alloc, then initWithFrame:isPreview: of its class.
id make_view(const char* class_name, objc::CGRect frame, bool preview);
void release(id object);
// The next initWithFrame:isPreview: of ScreenSaverView answers nil.
void refuse_next_init();
// The address of the last object whose initialiser answered nil (gone since).
id last_refused();

id make_window(double scale);
void set_scale(id window, double scale);
void set_content_view(id window, id view);
void set_window(id view, id window);
void set_bounds(id view, objc::CGRect bounds);
void set_layer(id view, id layer);
void set_x_window(id layer, unsigned long x_window);
unsigned long x_window_of(id layer);

std::vector<Observation> observations();
std::vector<id> removed_observers();
int live_strings();
// Delivers the named notification to its observers, as the distributed centre would.
void post(const char* name);

// Sends a message with no argument that answers an object or a BOOL.
id send_id(id receiver, const char* selector);
bool send_bool(id receiver, const char* selector);
void send_void(id receiver, const char* selector);

}  // namespace host
