// The plug-in as the host meets it: the shared library loaded into a process whose Objective-C
// runtime (GCC's) holds stand-ins of the host's classes. GPU cases draw into X windows.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cocoa_key.h"
#include "metal_layer.h"
#include "stand_ins.h"
#include "test_hooks.h"
#include "x_window.h"

namespace {

using objc::CGRect;

struct Library {
    void* handle = nullptr;
    decltype(&norvy_saver_set_surface_factory) set_surface_factory = nullptr;
    decltype(&norvy_saver_view_facts) view_facts = nullptr;
    decltype(&norvy_saver_gpu_errors) gpu_errors = nullptr;
};

// The entry points for tests, as `library` exports them; all null when one is missing.
Library entry_points(void* handle) {
    Library l;
    l.handle = handle;
    l.set_surface_factory =
        reinterpret_cast<decltype(l.set_surface_factory)>(dlsym(handle, "norvy_saver_set_surface_factory"));
    l.view_facts = reinterpret_cast<decltype(l.view_facts)>(dlsym(handle, "norvy_saver_view_facts"));
    l.gpu_errors = reinterpret_cast<decltype(l.gpu_errors)>(dlsym(handle, "norvy_saver_gpu_errors"));
    if (!l.set_surface_factory || !l.view_facts || !l.gpu_errors) l = Library{handle};
    return l;
}

// Loads the library (its test build, with the entry points) once, after the host's classes
// exist, as the host would.
Library& library() {
    static Library lib = [] {
        host::register_classes();
        void* handle = dlopen(NORVY_SAVER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        return handle ? entry_points(handle) : Library{};
    }();
    return lib;
}

NorvyViewFacts facts(id view) {
    NorvyViewFacts f{};
    library().view_facts(view, &f);
    return f;
}

// Surfaces for the stand-in layers: the X window the test gave the layer, or none.
std::atomic<int> surfaces_asked{0};
WGPUSurface x_surface(WGPUInstance instance, void* layer) {
    surfaces_asked.fetch_add(1);
    const unsigned long w = host::x_window_of(static_cast<id>(layer));
    return w ? xwin::surface(instance, w) : nullptr;
}

CGRect rect(double w, double h) { return CGRect{{0, 0}, {w, h}}; }

// Points to pixels as the plug-in takes them, at the host cases' scale (play::scale).
unsigned saver_pixels(double points) { return static_cast<unsigned>(std::lround(points * 0.1)); }

class Saver : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(library().handle, nullptr) << dlerror();
        ASSERT_NE(library().view_facts, nullptr);
        library().set_surface_factory(&x_surface);
        surfaces_asked = 0;
        gpu_errors_ = library().gpu_errors();
    }
    void TearDown() override {
        for (id v : views_)
            host::release(v);
        for (Window w : x_windows_)
            xwin::destroy(w);
        // The plug-in prints none of them.
        EXPECT_EQ(library().gpu_errors(), gpu_errors_) << "the GPU library reported errors";
    }

    id view(double w, double h, bool preview = false) {
        id v = host::make_view("NorvyScreenSaverView", rect(w, h), preview);
        if (v) views_.push_back(v);
        return v;
    }
    void forget(id v) { views_.erase(std::remove(views_.begin(), views_.end(), v), views_.end()); }

    void need_display() {
        if (!xwin::display()) GTEST_SKIP() << "no X display (CTest runs this under xvfb-run)";
    }
    // Gives the view a window of that scale and its layer an X window of the view's pixel size.
    Window show_on_screen(id v, double scale, unsigned px_w, unsigned px_h) {
        host::set_window(v, host::make_window(scale));
        Window w = xwin::make(px_w, px_h);
        x_windows_.push_back(w);
        host::set_x_window(host::view(v).layer, w);
        return w;
    }
    // Animates until the X window shows a frame (the server shows a presented frame a little
    // later).
    bool drawn(id v, Window w, int x, int y) {
        for (int frame = 0; frame < 50; ++frame) {
            host::send_void(v, "animateOneFrame");
            if (xwin::pixel(w, x, y) != xwin::magenta) return true;
        }
        return false;
    }

    std::vector<id> views_;
    std::vector<Window> x_windows_;
    uint64_t gpu_errors_ = 0;
};

// Cases that draw on the GPU.
class SaverOnScreen : public Saver {};

TEST_F(Saver, RegistersTheViewClassOnceWithItsMethods) {
    Class cls = objc_getClass("NorvyScreenSaverView");
    ASSERT_NE(cls, Nil);
    EXPECT_EQ(class_getSuperclass(cls), objc_getClass("ScreenSaverView"));
    const std::string B(1, objc::bool_encoding());
    EXPECT_EQ(B, "C") << "GCC's runtime has an unsigned char BOOL";
    const struct {
        const char* selector;
        std::string types;
    } methods[] = {
        {"initWithFrame:isPreview:", "@@:{CGRect={CGPoint=dd}{CGSize=dd}}" + B},
        {"animateOneFrame", "v@:"},
        {"hasConfigureSheet", B + "@:"},
        {"startAnimation", "v@:"},
        {"stopAnimation", "v@:"},
        {"viewDidMoveToWindow", "v@:"},
        {"norvyWillSleep:", "v@:@"},
        {"norvyWillStop:", "v@:@"},
        {"norvyEnd:", "v@:@"},
        {"dealloc", "v@:"},
    };
    for (const auto& m : methods) {
        Method method = class_getInstanceMethod(cls, sel_registerName(m.selector));
        ASSERT_NE(method, nullptr) << m.selector;
        EXPECT_EQ(method_getTypeEncoding(method), m.types) << m.selector;
    }

    // A second copy of the library (another bundle carrying it) finds the class and adds nothing.
    IMP before = class_getMethodImplementation(cls, sel_registerName("animateOneFrame"));
    const std::filesystem::path copy =
        std::filesystem::temp_directory_path() / ("libnorvy_mac_saver_copy_" + std::to_string(getpid()) + ".so");
    std::filesystem::copy_file(NORVY_SAVER_LIBRARY, copy, std::filesystem::copy_options::overwrite_existing);
    void* second = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    std::filesystem::remove(copy);
    ASSERT_NE(second, nullptr) << dlerror();
    EXPECT_EQ(objc_getClass("NorvyScreenSaverView"), cls);
    EXPECT_EQ(class_getMethodImplementation(cls, sel_registerName("animateOneFrame")), before);
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(before), &info), 0);
    EXPECT_EQ(std::filesystem::path(info.dli_fname).filename(), std::filesystem::path(NORVY_SAVER_LIBRARY).filename());
}

TEST_F(Saver, TheLibraryAsItShipsHasNoTestEntryPoints) {
    void* shipped = dlopen(NORVY_SAVER_SHIPPED, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(shipped, nullptr) << dlerror();
    for (const char* name : {"norvy_saver_set_surface_factory", "norvy_saver_view_facts", "norvy_saver_gpu_errors"})
        EXPECT_EQ(dlsym(shipped, name), nullptr) << name;
    EXPECT_NE(library().set_surface_factory, nullptr) << "the test build has them";
}

TEST_F(Saver, RegistersNothingWithoutScreenSaverView) {
    // In a fresh process holding only NSObject.
    const std::string command = "\"" + std::string(NORVY_SAVER_TEST_PROGRAM) + "\" --bare-load";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(Saver, InitInstallsTheLayerTheIntervalTheStateAndTheObserver) {
    const int strings_before = host::live_strings();
    id v = view(320, 200);
    ASSERT_NE(v, nil);
    const host::ViewRecord r = host::view(v);
    EXPECT_EQ(r.frame.size.width, 320);
    EXPECT_FALSE(r.preview);
    ASSERT_NE(r.layer, nil);
    EXPECT_EQ(object_getClass(r.layer), objc_getClass("CAMetalLayer"));
    EXPECT_EQ(host::layer(r.layer).refs, 1) << "the view alone keeps the layer";
    EXPECT_TRUE(r.wants_layer);
    EXPECT_EQ(r.interval, 0.016666666666666666);

    id delegate = host::layer(r.layer).delegate;
    ASSERT_NE(delegate, nil);
    EXPECT_STREQ(class_getName(object_getClass(delegate)), "NorvyWindowless");
    EXPECT_EQ(class_getSuperclass(object_getClass(delegate)), objc_getClass("NSObject"));
    EXPECT_EQ(host::send_id(delegate, "window"), nil);

    const NorvyViewFacts f = facts(v);
    EXPECT_TRUE(f.present);
    EXPECT_FALSE(f.has_gfx);
    EXPECT_FALSE(f.gpu_failed);

    // The saver's end, delivered at once, and the Mac going to sleep.
    std::vector<host::Observation> mine;
    for (const host::Observation& o : host::observations())
        if (o.observer == v) mine.push_back(o);
    ASSERT_EQ(mine.size(), 2u);
    const struct {
        id center;
        const char* selector;
        const char* name;
        unsigned long suspension;
    } expected[] = {
        {host::distributed_center(), "norvyWillStop:", "com.apple.screensaver.willstop", host::deliver_immediately},
        {host::workspace_center(), "norvyWillSleep:", "NSWorkspaceWillSleepNotification", 0},
    };
    for (size_t i = 0; i < mine.size(); ++i) {
        EXPECT_EQ(mine[i].center, expected[i].center) << i;
        EXPECT_STREQ(sel_getName(mine[i].selector), expected[i].selector);
        EXPECT_EQ(mine[i].name, expected[i].name);
        EXPECT_EQ(mine[i].encoding, 4u) << "UTF-8";
        EXPECT_EQ(mine[i].object, nil);
        EXPECT_EQ(mine[i].suspension, expected[i].suspension) << expected[i].name;
    }
    EXPECT_EQ(host::live_strings(), strings_before) << "the names are released";

    // Every view's layer shares the one delegate.
    id w = view(100, 100, true);
    EXPECT_EQ(host::layer(host::view(w).layer).delegate, delegate);
    EXPECT_FALSE(host::send_bool(v, "hasConfigureSheet"));
}

// isPreview is not to be trusted: a view said to be a preview hears the saver's end too.
TEST_F(Saver, APreviewIsObservedAsWell) {
    id v = view(100, 80, true);
    ASSERT_NE(v, nil);
    EXPECT_TRUE(host::view(v).preview);
    EXPECT_TRUE(facts(v).present);
    int mine = 0;
    for (const host::Observation& o : host::observations())
        mine += o.observer == v;
    EXPECT_EQ(mine, 2);
}

TEST_F(Saver, AFailedSuperclassInitMakesNoState) {
    host::refuse_next_init();
    const size_t observed = host::observations().size();
    id made = host::make_view("NorvyScreenSaverView", rect(100, 100), false);
    EXPECT_EQ(made, nil);
    id refused = host::last_refused();
    ASSERT_NE(refused, nil);
    EXPECT_FALSE(facts(refused).present);
    EXPECT_EQ(host::observations().size(), observed);
}

TEST_F(Saver, FramesAreSkippedWithoutWindowSizeOrState) {
    id v = view(0.2, 100);
    ASSERT_NE(v, nil);
    host::send_void(v, "animateOneFrame");  // no window
    EXPECT_FALSE(facts(v).has_gfx);
    EXPECT_FALSE(facts(v).gpu_failed);

    host::set_window(v, host::make_window(2));
    host::send_void(v, "animateOneFrame");  // 0.2 points at scale 2: 0.4, no pixel
    host::set_bounds(v, rect(100, 0.2));
    host::send_void(v, "animateOneFrame");
    EXPECT_FALSE(facts(v).has_gfx);
    EXPECT_FALSE(facts(v).gpu_failed);
    EXPECT_TRUE(host::layer(host::view(v).layer).contents_scales.empty());

    // A view of the class that never went through its initialiser has no state.
    id bare = objc::send_class<id>("NorvyScreenSaverView", "alloc");
    SEL init = sel_registerName("initWithFrame:isPreview:");
    bare = objc::send_as<id, CGRect, BOOL>(objc_getClass("ScreenSaverView"), bare, init, rect(50, 50), BOOL(NO));
    ASSERT_NE(bare, nil);
    views_.push_back(bare);
    host::set_window(bare, host::make_window(1));
    host::send_void(bare, "animateOneFrame");
    EXPECT_FALSE(facts(bare).present);
    EXPECT_EQ(surfaces_asked, 0);
}

TEST_F(SaverOnScreen, AQuarterPointAtScaleTwoIsOnePixelAndDrawn) {
    need_display();
    id v = view(0.25, 0.25);
    Window w = show_on_screen(v, 2, 1, 1);
    EXPECT_TRUE(drawn(v, w, 0, 0));
    const NorvyViewFacts f = facts(v);
    EXPECT_TRUE(f.has_gfx);
    EXPECT_EQ(f.width, 1u);
    EXPECT_EQ(f.height, 1u);
}

TEST_F(SaverOnScreen, SetsUpTheGpuOnceAndAdvancesByZeroFirst) {
    need_display();
    id v = view(32, 24);
    Window w = show_on_screen(v, 1, 32, 24);
    host::send_void(v, "animateOneFrame");
    NorvyViewFacts f = facts(v);
    ASSERT_TRUE(f.has_gfx);
    EXPECT_EQ(f.clock, 0.0) << "the first frame advances by 0 s";
    EXPECT_EQ(host::layer(host::view(v).layer).contents_scales, std::vector<double>{1.0});

    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(drawn(v, w, 16, 12));
    f = facts(v);
    EXPECT_GT(f.clock, 0.0);
    EXPECT_LE(f.clock, 0.1 * 51) << "each step is clamped";
    EXPECT_EQ(surfaces_asked, 1);
    EXPECT_EQ(host::layer(host::view(v).layer).contents_scales.size(), 1u);
}

TEST_F(Saver, AFailedSetUpLeavesTheViewBlankForGood) {
    id v = view(32, 24);
    host::set_window(v, host::make_window(1));  // its layer has no X window: no surface
    host::send_void(v, "animateOneFrame");
    NorvyViewFacts f = facts(v);
    EXPECT_TRUE(f.gpu_failed);
    EXPECT_FALSE(f.has_gfx);
    EXPECT_EQ(f.clock, 0.0);

    // Whatever happens to its window, no second attempt.
    host::set_window(v, host::make_window(2));
    host::set_bounds(v, rect(64, 48));
    for (int i = 0; i < 3; ++i)
        host::send_void(v, "animateOneFrame");
    EXPECT_EQ(surfaces_asked, 1);
    EXPECT_TRUE(facts(v).gpu_failed);
}

TEST_F(Saver, NoLayerIsAFailedSetUp) {
    id v = view(32, 24);
    host::set_layer(v, nil);
    host::set_window(v, host::make_window(1));
    host::send_void(v, "animateOneFrame");
    EXPECT_TRUE(facts(v).gpu_failed);
    EXPECT_EQ(surfaces_asked, 0);
}

TEST_F(SaverOnScreen, ANewScaleReconfiguresAndKeepsTheContentsScale) {
    need_display();
    id v = view(32, 24);
    Window w = show_on_screen(v, 1, 32, 24);
    host::send_void(v, "animateOneFrame");
    ASSERT_EQ(facts(v).width, 32u);

    xwin::resize(w, 64, 48);
    host::set_scale(host::view(v).window, 2);
    EXPECT_TRUE(drawn(v, w, 48, 36)) << "the new pixels are drawn";
    const NorvyViewFacts f = facts(v);
    EXPECT_EQ(f.width, 64u);
    EXPECT_EQ(f.height, 48u);
    EXPECT_EQ(host::layer(host::view(v).layer).contents_scales, std::vector<double>{1.0});
    EXPECT_EQ(surfaces_asked, 1);
}

TEST_F(Saver, DeallocRemovesTheStateTheObserverAndReachesTheSuperclass) {
    for (bool preview : {false, true}) {
        id v = view(32, 24, preview);
        id layer = host::view(v).layer;
        ASSERT_TRUE(facts(v).present);
        forget(v);
        host::release(v);
        EXPECT_FALSE(facts(v).present);
        EXPECT_TRUE(host::dealloc_reached(v));
        EXPECT_FALSE(host::alive(layer)) << "the view's layer went with it";
        const auto removed = host::removed_observers();
        for (id center : {host::distributed_center(), host::workspace_center()}) {
            EXPECT_NE(std::find(removed.begin(), removed.end(), std::make_pair(center, v)), removed.end())
                << "preview " << preview;
        }
        for (const host::Observation& o : host::observations())
            EXPECT_NE(o.observer, v);
    }
}

// Views made, animated and released on several threads at once, as a host may call them. Without
// surfaces they stay blank, so that the thread sanitizer sees the plug-in's code and not the GPU
// driver's.
TEST_F(Saver, ViewsOnSeveralThreadsAtOnce) {
    constexpr int threads = 4, views_each = 25;
    std::atomic<int> blank_views{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (int i = 0; i < views_each; ++i) {
                id b = host::make_view("NorvyScreenSaverView", rect(8, 8), i % 2 == 0);
                host::send_void(b, "animateOneFrame");  // no window yet
                host::set_window(b, host::make_window(2));
                host::send_void(b, "animateOneFrame");
                host::send_void(b, "animateOneFrame");
                if (facts(b).gpu_failed) blank_views.fetch_add(1);
                host::release(b);
            }
        });
    }
    for (std::thread& t : pool)
        t.join();
    EXPECT_EQ(blank_views, threads * views_each);
}

// The same with every view drawing on the GPU.
TEST_F(SaverOnScreen, ViewsDrawOnSeveralThreadsAtOnce) {
    need_display();
    constexpr int threads = 4;
    std::atomic<int> drawn_views{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            id v = host::make_view("NorvyScreenSaverView", rect(16, 12), t % 2 == 1);
            Window w = xwin::make(16, 12);
            host::set_window(v, host::make_window(1));
            host::set_x_window(host::view(v).layer, w);
            bool seen = false;
            for (int frame = 0; frame < 50 && !seen; ++frame) {
                host::send_void(v, "animateOneFrame");
                seen = xwin::pixel(w, 8, 6) != xwin::magenta;
            }
            if (seen && facts(v).has_gfx) drawn_views.fetch_add(1);
            host::release(v);
            xwin::destroy(w);
        });
    }
    for (std::thread& t : pool)
        t.join();
    EXPECT_EQ(drawn_views, threads);
}

// ---- The hosts that really run the saver ----
// Each case plays one host's behaviour in a fresh process of its own, as the saver's host is one
// (its end is for good): the test program run again with --host-case NAME. The child writes one
// line per check and "ended ..." from an exit handler when the process is ended; the parent reads
// them with the exit status (3: the child played its part and went on).
//
// Views draw into X windows at a backing scale of 0.1, so that a 1440 x 900 screen is 144 x 90
// pixels; what a view drew is read from its window, which is cleared to magenta first.

namespace play {

constexpr double scale = 0.1;
constexpr int went_on = 3;
const char* const will_stop = "com.apple.screensaver.willstop";

int failures = 0;
double run_loop_played = 0;  // seconds of the run loop played so far
std::map<id, Window> x_windows;

void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", what.c_str(), ok ? "ok" : "FAILED");
    std::fflush(stdout);
    if (!ok) ++failures;
}

CGRect screen(int i) { return CGRect{{1440.0 * i, 0}, {1440, 900}}; }

// A view as the host makes one, in a new window on that part of the desktop, started.
id view_in_window(CGRect frame, bool preview, CGRect window_frame) {
    id v = host::make_view("NorvyScreenSaverView", frame, preview);
    // Side by side on the X screen, 8 to a row.
    const int n = static_cast<int>(x_windows.size());
    Window x = xwin::make(std::max(1u, saver_pixels(frame.size.width)), std::max(1u, saver_pixels(frame.size.height)),
                          n % 8 * 150, n / 8 * 100);
    x_windows[v] = x;
    host::set_x_window(host::view(v).layer, x);
    host::move_to_window(v, host::make_window(scale, window_frame));
    host::send_void(v, "startAnimation");
    return v;
}
id full_screen_view(int screen_number, bool preview = false) {
    return view_in_window(rect(1440, 900), preview, screen(screen_number));
}

void clear(id v) {
    XClearWindow(xwin::display(), x_windows[v]);
    XSync(xwin::display(), False);
}
bool shows_a_frame(id v) {
    const host::ViewRecord r = host::view(v);
    const int x = static_cast<int>(saver_pixels(r.bounds.size.width) / 2);
    const int y = static_cast<int>(saver_pixels(r.bounds.size.height) / 2);
    return xwin::pixel(x_windows[v], x, y) != xwin::magenta;
}
// Frames until one reaches the window.
bool draws(id v) {
    clear(v);
    for (int frame = 0; frame < 50; ++frame) {
        host::send_void(v, "animateOneFrame");
        if (shows_a_frame(v)) return true;
    }
    return false;
}
// Frames, none of which reaches the window.
bool draws_nothing(id v) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a frame presented before lands
    clear(v);
    for (int frame = 0; frame < 10; ++frame)
        host::send_void(v, "animateOneFrame");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return !shows_a_frame(v);
}

bool has_gpu(id v) { return facts(v).has_gfx != 0; }
double show_clock(id v) { return facts(v).clock; }

// The end the saver asked for, if any: one norvyEnd: to come after about 2 s.
int ends_scheduled() {
    int n = 0;
    for (const host::Perform& p : host::performs())
        n += std::strcmp(sel_getName(p.selector), "norvyEnd:") == 0;
    return n;
}
void check_one_end_about_2s_on() {
    const std::vector<host::Perform> p = host::performs();
    check(p.size() == 1, "one end is scheduled");
    if (p.size() == 1) {
        check(std::strcmp(sel_getName(p[0].selector), "norvyEnd:") == 0, "it is norvyEnd:");
        check(p[0].delay >= 1.5 && p[0].delay <= 3, "it comes " + std::to_string(p[0].delay) + " s later");
    }
}
// Plays the run loop a second at a time; a scheduled end ends the process in here.
void play_run_loop(double seconds) {
    for (double t = 0; t < seconds; t += 0.5) {
        run_loop_played += 0.5;
        host::run_loop_for(0.5);
    }
}

// The cases.

void real_saver(bool flag) {
    id v = full_screen_view(0, flag);
    check(draws(v), "the view draws");
    host::post(will_stop);
    check(true, "the process is still running after the notice");
    check_one_end_about_2s_on();
    check(draws_nothing(v), "no frame after the notice");
    check(!has_gpu(v), "its GPU objects are released");
    host::send_void(v, "startAnimation");
    check(draws_nothing(v), "nothing starts again");
    play_run_loop(1);
    check(true, "still running a second later");
    play_run_loop(4);
}

void preview_said_full_screen() {
    id v = view_in_window(rect(296, 184), false, rect(296, 184));
    check(draws(v), "the preview draws");
    host::post(will_stop);
    check(ends_scheduled() == 0, "no end is scheduled");
    play_run_loop(5);
    check(draws(v), "the preview goes on drawing");
}

void ghost() {
    id v = view_in_window(rect(0, 0), false, rect(0, 0));
    for (int frame = 0; frame < 5; ++frame)
        host::send_void(v, "animateOneFrame");
    check(host::layer(host::view(v).layer).contents_scales.empty() && !has_gpu(v), "no GPU set-up");
    host::post(will_stop);
    check(ends_scheduled() == 0, "no end is scheduled");
    play_run_loop(5);
}

void activations_pile_up() {
    id a = full_screen_view(0);
    id other_screen = full_screen_view(1);
    check(draws(a), "A draws");
    check(draws(other_screen), "the other screen's view draws");
    id b = full_screen_view(0);  // the next activation, A never stopped
    check(draws(b), "B draws");
    check(!has_gpu(a), "A's GPU objects are released");
    check(draws_nothing(a), "A draws nothing");
    check(draws(b), "B goes on");
    check(draws(other_screen), "the other screen's view goes on");
    host::send_void(a, "startAnimation");  // an old view started again
    check(draws_nothing(a), "A started again draws nothing beside B");
    check(draws(b), "B still draws");
}

void host_stops_it() {
    const struct {
        const char* how;
        std::function<void(id)> stop;
    } stops[] = {
        {"stopAnimation", [](id v) { host::send_void(v, "stopAnimation"); }},
        {"sleep", [](id) { host::post("NSWorkspaceWillSleepNotification"); }},
        {"leaving the window",
         [](id v) {
             id window = host::view(v).window;
             host::move_to_window(v, nil);
             host::move_to_window(v, window);  // back in one: still stopped
         }},
    };
    id v = full_screen_view(0);
    for (const auto& s : stops) {
        const std::string how = s.how;
        check(draws(v), how + ": the view draws");
        s.stop(v);
        check(!has_gpu(v), how + ": its GPU objects are released");
        const double clock = show_clock(v);
        check(draws_nothing(v), how + ": no frame until started");
        host::send_void(v, "startAnimation");
        check(draws(v), how + ": started again, it draws");
        check(show_clock(v) >= clock && show_clock(v) < clock + 1, how + ": its show goes on from where it was");
    }
    check(host::view(v).stops == 1, "the superclass's stopAnimation is called");
}

void notice_twice() {
    id a = full_screen_view(0), b = full_screen_view(1);
    check(draws(a) && draws(b), "both views draw");
    host::post(will_stop);
    host::post(will_stop);
    check(ends_scheduled() == 1, "one end is scheduled for two notices to two views");
    play_run_loop(5);
}

void never_stopped() {
    std::vector<id> made;
    for (int activation = 0; activation < 10; ++activation) {
        for (int s = 0; s < 2; ++s)
            made.push_back(full_screen_view(s));
        // Some hosts start old views again.
        for (id v : made) {
            host::send_void(v, "startAnimation");
            host::send_void(v, "animateOneFrame");
        }
    }
    int with_gpu[2] = {0, 0};
    for (size_t i = 0; i < made.size(); ++i)
        with_gpu[i % 2] += has_gpu(made[i]);
    check(with_gpu[0] == 1 && with_gpu[1] == 1, "one device per screen alive (" + std::to_string(with_gpu[0]) + ", " +
                                                    std::to_string(with_gpu[1]) + ")");
    check(has_gpu(made[made.size() - 2]) && has_gpu(made.back()), "the newest views hold them");
    check(draws(made.back()), "the newest view draws");
}

const std::map<std::string, std::function<void()>> cases = {
    {"real saver", [] { real_saver(false); }},
    {"flag wrongly YES", [] { real_saver(true); }},
    {"flag wrongly NO", preview_said_full_screen},
    {"ghost", ghost},
    {"activations pile up", activations_pile_up},
    {"host stops it", host_stops_it},
    {"notice twice", notice_twice},
    {"never stopped", never_stopped},
};

int run(const std::string& name) {
    auto found = cases.find(name);
    if (found == cases.end() || !library().handle || !xwin::display()) return 2;
    library().set_surface_factory(&x_surface);
    std::atexit([] {
        // Reached only through the saver's end.
        std::printf("ended with exit handlers, after %g s of the run loop\n", run_loop_played);
        check(library().gpu_errors() == 0, "the GPU library reported no errors");
        std::fflush(stdout);
        if (failures) std::_Exit(1);
    });
    found->second();
    check(library().gpu_errors() == 0, "the GPU library reported no errors");
    std::fflush(stdout);
    std::_Exit(failures ? 1 : went_on);
}

}  // namespace play

struct HostRun {
    int status = -1;
    std::string output;
};

HostRun run_host_case(const std::string& name) {
    const std::string command = "\"" + std::string(NORVY_SAVER_TEST_PROGRAM) + "\" --host-case '" + name + "' 2>&1";
    HostRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        run.output.append(chunk, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST_F(SaverOnScreen, TheHostsThatReallyRunIt) {
    need_display();
    const struct {
        const char* name;
        int status;              // 0: the saver ended the process; 3: it went on
        const char* ended_after;  // the run loop played when it ended
    } cases[] = {
        {"real saver", 0, "after 2 s"},
        {"flag wrongly YES", 0, "after 2 s"},
        {"flag wrongly NO", play::went_on, nullptr},
        {"ghost", play::went_on, nullptr},
        {"activations pile up", play::went_on, nullptr},
        {"host stops it", play::went_on, nullptr},
        {"notice twice", 0, "after 2 s"},
        {"never stopped", play::went_on, nullptr},
    };
    for (const auto& c : cases) {
        const HostRun run = run_host_case(c.name);
        EXPECT_EQ(run.status, c.status) << c.name << ":\n" << run.output;
        EXPECT_EQ(run.output.find("FAILED"), std::string::npos) << c.name << ":\n" << run.output;
        EXPECT_NE(run.output.find(": ok"), std::string::npos) << c.name << ":\n" << run.output;
        if (c.ended_after) {
            EXPECT_NE(run.output.find(std::string("ended with exit handlers, ") + c.ended_after), std::string::npos)
                << c.name << ":\n" << run.output;
        } else {
            EXPECT_EQ(run.output.find("ended"), std::string::npos) << c.name << ":\n" << run.output;
        }
    }
}

// The program's key check: a modifier's flags change (GLFW reports it as a key) and no event at all
// are not Escape, and no event but a key down or up is asked for its characters (AppKit raises).
TEST(CocoaKey, OnlyKeyEventsAreAskedForTheirCharacters) {
    host::register_classes();
    const struct {
        unsigned long type;
        const char* characters;
        bool escape;
    } cases[] = {
        {10, "\x1b", true},   // key down
        {11, "\x1b", true},   // key up
        {10, "q", false},
        {10, "", false},      // a dead key
        {12, "\x1b", false},  // flags changed (Shift)
        {1, "\x1b", false},   // a left mouse down
    };
    for (const auto& c : cases) {
        id event = host::make_event(c.type, c.characters);
        EXPECT_EQ(cocoa_event_is_escape(event), c.escape) << "type " << c.type;
        host::set_current_event(event);
        EXPECT_EQ(cocoa_current_event_is_escape(), c.escape) << "type " << c.type;
    }
    host::set_current_event(nil);
    EXPECT_FALSE(cocoa_current_event_is_escape());
    EXPECT_FALSE(cocoa_event_is_escape(nullptr));
    EXPECT_EQ(host::misplaced_character_requests(), 0);
}

// The program's windows on macOS: a Cocoa window's content view gets a Metal layer of its own.
TEST(MetalLayer, GivesTheContentViewALayerAtTheWindowsScale) {
    host::register_classes();
    id window = host::make_window(2);
    EXPECT_EQ(metal_layer_for(window), nullptr) << "no content view";

    id content = objc::send_as<id, CGRect, BOOL>(objc_getClass("ScreenSaverView"),
                                                 objc::send_class<id>("ScreenSaverView", "alloc"),
                                                 sel_registerName("initWithFrame:isPreview:"), rect(64, 48), BOOL(NO));
    host::set_content_view(window, content);
    id layer = static_cast<id>(metal_layer_for(window));
    ASSERT_NE(layer, nil);
    EXPECT_EQ(object_getClass(layer), objc_getClass("CAMetalLayer"));
    const host::ViewRecord r = host::view(content);
    EXPECT_EQ(r.layer, layer);
    EXPECT_TRUE(r.wants_layer);
    EXPECT_EQ(host::layer(layer).refs, 1) << "the view alone keeps the layer";
    EXPECT_EQ(host::layer(layer).contents_scales, std::vector<double>{2.0});
    host::release(content);
    EXPECT_FALSE(host::alive(layer));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--host-case") == 0) return play::run(argv[2]);
    if (argc > 1 && std::strcmp(argv[1], "--bare-load") == 0) {
        host::register_root();
        if (!dlopen(NORVY_SAVER_LIBRARY, RTLD_NOW | RTLD_LOCAL)) return 2;
        return objc_getClass("NorvyScreenSaverView") == Nil ? 0 : 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
