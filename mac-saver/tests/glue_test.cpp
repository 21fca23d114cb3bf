// The plug-in as the host meets it: the shared library loaded into a process whose Objective-C
// runtime (GCC's) holds stand-ins of the host's classes. GPU cases draw into X windows.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

TEST_F(Saver, RegistersTheViewClassOnceWithItsFiveMethods) {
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
        {"norvyWillStop:", "v@:@"},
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

    int mine = 0;
    for (const host::Observation& o : host::observations()) {
        if (o.observer != v) continue;
        ++mine;
        EXPECT_STREQ(sel_getName(o.selector), "norvyWillStop:");
        EXPECT_EQ(o.name, "com.apple.screensaver.willstop");
        EXPECT_EQ(o.name.size(), 30u);
        EXPECT_EQ(o.encoding, 4u) << "UTF-8";
        EXPECT_EQ(o.object, nil);
    }
    EXPECT_EQ(mine, 1);
    EXPECT_EQ(host::live_strings(), strings_before) << "the name is released";

    // Every view's layer shares the one delegate.
    id w = view(100, 100, true);
    EXPECT_EQ(host::layer(host::view(w).layer).delegate, delegate);
    EXPECT_FALSE(host::send_bool(v, "hasConfigureSheet"));
}

TEST_F(Saver, APreviewIsNotObserved) {
    id v = view(100, 80, true);
    ASSERT_NE(v, nil);
    EXPECT_TRUE(host::view(v).preview);
    EXPECT_TRUE(facts(v).present);
    for (const host::Observation& o : host::observations())
        EXPECT_NE(o.observer, v);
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
        EXPECT_NE(std::find(removed.begin(), removed.end(), v), removed.end()) << "preview " << preview;
        for (const host::Observation& o : host::observations())
            EXPECT_NE(o.observer, v);
    }
}

// The will-stop notification, in a child process of its own. The child's exit handler writes a
// byte to a pipe, telling a normal exit from an abrupt one.
int exit_pipe = -1;

struct ChildEnd {
    int status;
    bool handlers_ran;
};

ChildEnd will_stop_in_child(bool preview) {
    int fds[2];
    if (pipe(fds) != 0) return {-1, false};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        exit_pipe = fds[1];
        std::atexit([] { (void)!write(exit_pipe, "x", 1); });
        host::make_view("NorvyScreenSaverView", rect(10, 10), preview);
        host::post("com.apple.screensaver.willstop");
        std::_Exit(3);  // still running: the notification did not end the process
    }
    close(fds[1]);
    ChildEnd end{-2, false};
    int status = 0;
    for (int i = 0; i < 500 && end.status == -2; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            end.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (end.status == -2) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    char byte = 0;
    end.handlers_ran = read(fds[0], &byte, 1) == 1;
    close(fds[0]);
    return end;
}

TEST_F(Saver, WillStopEndsAFullScreenViewsProcessAndNeverAPreviews) {
    const ChildEnd full = will_stop_in_child(false);
    EXPECT_EQ(full.status, 0);
    EXPECT_TRUE(full.handlers_ran);
    const ChildEnd preview = will_stop_in_child(true);
    EXPECT_EQ(preview.status, 3);
    EXPECT_FALSE(preview.handlers_ran);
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
    if (argc > 1 && std::strcmp(argv[1], "--bare-load") == 0) {
        host::register_root();
        if (!dlopen(NORVY_SAVER_LIBRARY, RTLD_NOW | RTLD_LOCAL)) return 2;
        return objc_getClass("NorvyScreenSaverView") == Nil ? 0 : 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
