// Stand-ins for the classes the macOS host gives the plug-in (NSObject, ScreenSaverView,
// CAMetalLayer, NSWindow, NSString, NSDistributedNotificationCenter, NSWorkspace and its
// NSNotificationCenter) and the program (NSApplication, NSEvent), registered with the real
// Objective-C runtime. They keep what is sent to them in a table the tests read; the run loop is the
// tests' to play.
#pragma once

#include <string>
#include <utility>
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
    int starts = 0, stops = 0;  // startAnimation and stopAnimation as ScreenSaverView received them
    int moves = 0;              // viewDidMoveToWindow
};
struct LayerRecord {
    bool exists = false;
    id delegate = nil;
    int refs = 0;
    std::vector<double> contents_scales;
    unsigned long x_window = 0;
};
// NSNotificationSuspensionBehavior: what the plain addObserver:selector:name:object: of the
// distributed centre stands for, and what the plug-in asks for.
const unsigned long coalesce = 2, deliver_immediately = 4;

struct Observation {
    id center;
    id observer;
    SEL selector;
    std::string name;
    unsigned long encoding;
    id object;
    unsigned long suspension;  // the distributed centre's; 0 for the workspace's
};
// A message sent later by performSelector:withObject:afterDelay:, until the run loop delivers it.
struct Perform {
    id target;
    SEL selector;
    id argument;
    double delay;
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

// A window of that scale covering that part of the desktop (a screen's place, for a saver's).
id make_window(double scale, objc::CGRect frame = {{0, 0}, {1440, 900}});
void set_scale(id window, double scale);
void set_content_view(id window, id view);
// Puts the view in the window (nil: out of any), telling it as AppKit does (viewDidMoveToWindow).
void move_to_window(id view, id window);
// Sets the view's window without telling it.
void set_window(id view, id window);
void set_bounds(id view, objc::CGRect bounds);
void set_layer(id view, id layer);
void set_x_window(id layer, unsigned long x_window);
unsigned long x_window_of(id layer);

id distributed_center();
id workspace_center();
std::vector<Observation> observations();
// Each removeObserver: as {centre, observer}.
std::vector<std::pair<id, id>> removed_observers();
int live_strings();
// Delivers the named notification to its observers, as their centre would.
void post(const char* name);

// The messages waiting for the run loop, and the run loop turning for that long: what falls due is
// delivered, in order.
std::vector<Perform> performs();
void run_loop_for(double seconds);

// The event NSApp is handling (nil: none), of that NSEventType with these characters.
id make_event(unsigned long type, const std::string& characters);
void set_current_event(id event);
// How often an event that is not a key down or up was asked for its characters (AppKit raises).
int misplaced_character_requests();

// Sends a message with no argument that answers an object or a BOOL.
id send_id(id receiver, const char* selector);
bool send_bool(id receiver, const char* selector);
void send_void(id receiver, const char* selector);

}  // namespace host
