// The plug-in's portable core against a host the test plays: the seed, the pixel size, the role a
// size gives, and the order and outcome of a view's frames.
#include "views.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "x_window.h"

namespace {

using saver::ViewHost;

TEST(ViewSeed, IsTheWallClockInNanosecondsXorTheRotatedAddress) {
    const struct {
        std::timespec wall;
        uintptr_t address;
        uint64_t seed;
    } cases[] = {
        {{0, 0}, 0, 0},
        {{1, 5}, 0, 1000000005u},
        {{-1, 999999999}, 0, 1},  // before the epoch
        {{-5, 0}, 1, 1 ^ (uint64_t{1} << 17)},
        {{0, 0}, uintptr_t{1} << 47, 1},  // the top bits come round to the bottom
        {{0, 0}, 0x0123456789abcdefu, 0x0123456789abcdefu << 17 | 0x0123456789abcdefu >> 47},
        // Seconds times 10^9 wrap in 64 bits.
        {{std::numeric_limits<std::time_t>::max(), 7},
         0,
         static_cast<uint64_t>(std::numeric_limits<std::time_t>::max()) * 1000000000u + 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saver::view_seed(c.wall, c.address), c.seed) << c.wall.tv_sec << " " << c.address;
    }
    // Two views made in the same nanosecond.
    const std::timespec now{1700000000, 123};
    EXPECT_NE(saver::view_seed(now, 0x7f0010), saver::view_seed(now, 0x7f0020));
}

TEST(Pixels, RoundHalvesAwayFromZeroAndSaturate) {
    const struct {
        double points, scale;
        uint32_t pixels;
    } cases[] = {
        {1440, 2, 2880},
        {900, 2, 1800},
        {0.25, 2, 1},  // 0.5 goes up
        {0.2, 2, 0},   // 0.4 goes down
        {1.25, 2, 3},  // 2.5 goes up, not to even
        {0.75, 1, 1},
        {0, 2, 0},
        {-3, 1, 0},
        {4294967294.4, 1, 4294967294u},
        {4294967294.5, 1, 4294967295u},
        {1e12, 2, 4294967295u},
        {std::numeric_limits<double>::infinity(), 1, 4294967295u},
        {std::nan(""), 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(saver::pixels(c.points, c.scale), c.pixels) << c.points << " x " << c.scale;
}

// A drawing without a GPU: it keeps its size and what it was asked to draw.
struct FakeDrawing : saver::Drawing {
    // Set when the drawing is released: whether the table's mutex was free then.
    std::atomic<int>* released_with_table_free = nullptr;
    ~FakeDrawing() override {
        if (!released_with_table_free) return;
        // Another thread reads the table; it gets through only if the mutex is not held here. It
        // is left to finish on its own, so that a held mutex fails the test rather than hanging it.
        auto through = std::make_shared<std::promise<void>>();
        std::future<void> done = through->get_future();
        std::thread([through] {
            saver::view_facts(nullptr);
            through->set_value();
        }).detach();
        *released_with_table_free = done.wait_for(std::chrono::seconds(2)) == std::future_status::ready ? 1 : 0;
    }
    uint32_t w, h;
    int resizes = 0, draws = 0;
    int* frames = nullptr;  // the host's count of frames drawn, which outlives the drawing
    float last_scale = 0;
    double last_clock = -1;
    FakeDrawing(uint32_t width, uint32_t height) : w(width), h(height) {}
    uint32_t width() const override { return w; }
    uint32_t height() const override { return h; }
    void resize(uint32_t width, uint32_t height) override { w = width, h = height, ++resizes; }
    bool draw(const Show& show, float scale) override {
        ++draws;
        if (frames) ++*frames;
        last_scale = scale;
        last_clock = show.current().clock;
        return true;
    }
};

// A host whose answers the test sets, writing down what it was asked in order. With `fake_gpu` its
// surfaces are empty and its drawings are FakeDrawings.
class FakeHost : public ViewHost {
  public:
    bool fake_gpu = false;
    FakeDrawing* made = nullptr;
    bool has_window = true;
    Rect rect{0, 0, 40, 30};
    double scale = 2;
    Rect frame{0, 0, 1440, 900};  // the window's
    bool has_layer = true;
    unsigned long x_window = 0;  // 0: no surface
    std::vector<std::string> asked;
    int frames_drawn = 0;  // by any of the drawings made

    void* window() override {
        asked.push_back("window");
        return has_window ? this : nullptr;
    }
    Rect bounds() override {
        asked.push_back("bounds");
        return rect;
    }
    double backing_scale(void* w) override {
        asked.push_back(w == this ? "backing_scale" : "backing_scale of another window");
        return scale;
    }
    Rect window_frame(void*) override {
        asked.push_back("window_frame");
        return frame;
    }
    void* layer() override {
        asked.push_back("layer");
        return has_layer ? this : nullptr;
    }
    void set_contents_scale(void*, double s) override { asked.push_back("set_contents_scale " + std::to_string(s)); }
    std::variant<gpu::Surface, std::string> surface(WGPUInstance instance, void*) override {
        asked.push_back("surface");
        if (fake_gpu) return gpu::Surface();
        if (!x_window) return std::string("no surface here");
        return gpu::Surface(xwin::surface(instance, x_window));
    }
    saver::MadeDrawing drawing(gpu::Instance instance, gpu::Surface surface, uint32_t width, uint32_t height) override {
        asked.push_back("drawing " + std::to_string(width) + "x" + std::to_string(height));
        if (!fake_gpu) return ViewHost::drawing(std::move(instance), std::move(surface), width, height);
        auto d = std::make_unique<FakeDrawing>(width, height);
        d->frames = &frames_drawn;
        made = d.get();
        return std::unique_ptr<saver::Drawing>(std::move(d));
    }
};

using Asked = std::vector<std::string>;

// Each test uses views of its own address. The plug-in prints no GPU errors; any it counted fail
// the test.
class Core : public ::testing::Test {
  protected:
    void SetUp() override { gpu_errors_ = gpu::gpu_error_count(); }
    void TearDown() override {
        saver::remove_view(&id_);
        if (window_) xwin::destroy(window_);
        EXPECT_EQ(gpu::gpu_error_count(), gpu_errors_) << "the GPU library reported errors";
    }
    void need_display() {
        if (!xwin::display()) GTEST_SKIP() << "no X display (CTest runs this under xvfb-run)";
    }
    const void* view() const { return &id_; }
    char id_ = 0;
    Window window_ = 0;
    uint64_t gpu_errors_ = 0;
};

TEST_F(Core, SkippedFramesStopAsEarlyAsTheyCan) {
    FakeHost host;
    host.has_window = false;
    saver::animate(view(), host);
    EXPECT_EQ(host.asked, Asked{"window"});

    host = FakeHost{};
    host.rect.width = 0.2;
    saver::animate(view(), host);
    EXPECT_EQ(host.asked, (Asked{"window", "bounds", "backing_scale"}));

    host = FakeHost{};
    saver::animate(view(), host);  // no state
    EXPECT_EQ(host.asked, (Asked{"window", "bounds", "backing_scale"}));
    EXPECT_FALSE(saver::view_facts(view()).present);
}

TEST_F(Core, AFailedSetUpIsRecordedAndNeverRetried) {
    saver::add_view(view(), 7);
    FakeHost host;
    saver::animate(view(), host);
    EXPECT_EQ(host.asked,
              (Asked{"window", "bounds", "backing_scale", "layer", "set_contents_scale 2.000000", "surface"}));
    EXPECT_TRUE(saver::view_facts(view()).gpu_failed);
    EXPECT_FALSE(saver::view_facts(view()).has_gfx);

    host.asked.clear();
    host.scale = 1;
    saver::animate(view(), host);
    EXPECT_EQ(host.asked, (Asked{"window", "bounds", "backing_scale"}));

    // Without a layer nothing more is asked.
    saver::add_view(view(), 7);  // replaces the failed state
    EXPECT_FALSE(saver::view_facts(view()).gpu_failed);
    host = FakeHost{};
    host.has_layer = false;
    saver::animate(view(), host);
    EXPECT_EQ(host.asked, (Asked{"window", "bounds", "backing_scale", "layer"}));
    EXPECT_TRUE(saver::view_facts(view()).gpu_failed);
}

// The show's frame, compared record by record.
bool same_sprites(const void* view, const Show& expected, float w, float h, float scale) {
    bool same = false;
    saver::inspect_view(view, [&](const saver::ViewState& state) {
        const auto got = state.show.sprites(w, h, scale), want = expected.sprites(w, h, scale);
        same = got.size() == want.size() && std::memcmp(got.data(), want.data(), got.size() * sizeof(Instance)) == 0;
    });
    return same;
}

TEST_F(Core, SetsUpOnceDrawsInPixelsAndAdvancesInPoints) {
    const uint64_t seed = 99;
    saver::add_view(view(), seed);
    FakeHost host;
    host.fake_gpu = true;
    host.rect = {0, 0, 1440, 900};
    host.scale = 2;
    saver::animate(view(), host);
    EXPECT_EQ(host.asked, (Asked{"window", "bounds", "backing_scale", "window_frame", "layer",
                                 "set_contents_scale 2.000000", "surface", "drawing 2880x1800"}));
    ASSERT_NE(host.made, nullptr);
    EXPECT_EQ(host.made->draws, 1);
    EXPECT_EQ(host.made->last_scale, 2.0f);
    EXPECT_EQ(host.made->last_clock, 0.0) << "the first frame advances by 0 s";
    Show expected(seed);
    expected.advance(0, 1440, 900);
    EXPECT_TRUE(same_sprites(view(), expected, 1440, 900, 2));

    // Later frames: no second set-up, the time since the last frame.
    FakeDrawing* drawing = host.made;
    host.asked.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    saver::animate(view(), host);
    EXPECT_EQ(host.asked, (Asked{"window", "bounds", "backing_scale", "window_frame"}));
    EXPECT_GT(drawing->last_clock, 0.0);
    EXPECT_EQ(drawing->resizes, 0);

    // Another display's scale: the surface follows, the layer's contents scale stays.
    host.asked.clear();
    host.scale = 1;
    saver::animate(view(), host);
    EXPECT_EQ(host.asked, (Asked{"window", "bounds", "backing_scale", "window_frame"}));
    EXPECT_EQ(drawing->resizes, 1);
    EXPECT_EQ(drawing->width(), 1440u);
    EXPECT_EQ(drawing->height(), 900u);
    EXPECT_EQ(drawing->last_scale, 1.0f);
    EXPECT_EQ(drawing->draws, 3);
}

TEST_F(Core, RemovingAViewReleasesItsStateOutsideTheMutex) {
    saver::add_view(view(), 3);
    FakeHost host;
    host.fake_gpu = true;
    saver::animate(view(), host);
    ASSERT_NE(host.made, nullptr);
    std::atomic<int> free_then{-1};
    host.made->released_with_table_free = &free_then;
    saver::remove_view(view());
    EXPECT_EQ(free_then, 1);
    EXPECT_FALSE(saver::view_facts(view()).present);
}

TEST(Role, ComesFromTheSizeInPoints) {
    const double nan = std::nan("");
    const struct {
        double width, height;
        saver::Role role;
    } cases[] = {
        {0, 0, saver::Role::unsized},  // macOS 26's ghost views
        {0, 900, saver::Role::unsized},
        {1440, -1, saver::Role::unsized},
        {nan, 900, saver::Role::unsized},
        {296, 184, saver::Role::preview},  // System Settings' preview
        {400, 300, saver::Role::preview},
        {401, 300, saver::Role::full_screen},
        {400, 301, saver::Role::full_screen},
        {1440, 900, saver::Role::full_screen},
        {300, 1000, saver::Role::full_screen},  // a portrait screen, narrow in points
    };
    for (const auto& c : cases)
        EXPECT_EQ(saver::role_of(c.width, c.height), c.role) << c.width << " x " << c.height;
}

TEST_F(Core, AStoppedViewReleasesItsGpuAndGoesOnWithItsShowWhenStarted) {
    saver::add_view(view(), 11, 1440, 900);
    FakeHost host;
    host.fake_gpu = true;
    host.rect = {0, 0, 1440, 900};
    saver::animate(view(), host);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    saver::animate(view(), host);
    ASSERT_NE(host.made, nullptr);
    const double clock = host.made->last_clock;
    EXPECT_GT(clock, 0.0);

    std::atomic<int> free_then{-1};
    host.made->released_with_table_free = &free_then;
    saver::stop_view(view());
    EXPECT_EQ(free_then, 1) << "released outside the mutex";
    EXPECT_FALSE(saver::view_facts(view()).has_gfx);
    EXPECT_TRUE(saver::view_facts(view()).present);

    host.made = nullptr;
    host.asked.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    saver::animate(view(), host);
    EXPECT_EQ(host.made, nullptr) << "no frame while stopped";
    EXPECT_EQ(saver::view_facts(view()).clock, clock);

    // Started again: set up anew; the show goes on from where it was, by 0 s first.
    saver::start_view(view());
    host.asked.clear();
    saver::animate(view(), host);
    ASSERT_NE(host.made, nullptr);
    EXPECT_EQ(host.asked.back(), "drawing 2880x1800");
    EXPECT_EQ(host.made->last_clock, clock);
    EXPECT_EQ(host.made->draws, 1);
    saver::stop_view(view());
    saver::stop_view(view());  // twice is once
    saver::stop_view(&free_then);  // a view without state: nothing
    EXPECT_FALSE(saver::view_facts(view()).has_gfx);
}

// Views of one process, each with a fake drawing, on screens the test lays out.
class Screens : public ::testing::Test {
  protected:
    struct View {
        char id = 0;
        FakeHost host;
    };
    void TearDown() override {
        for (auto& v : views_)
            saver::remove_view(&v->id);
    }
    View& make(double width, double height, ViewHost::Rect frame) {
        views_.push_back(std::make_unique<View>());
        View& v = *views_.back();
        saver::add_view(&v.id, views_.size(), width, height);
        v.host.fake_gpu = true;
        v.host.rect = {0, 0, width, height};
        v.host.frame = frame;
        return v;
    }
    // Whether a frame of that view was drawn.
    static bool frame_drawn(View& v) {
        const int before = v.host.frames_drawn;
        saver::animate(&v.id, v.host);
        return v.host.frames_drawn > before;
    }
    static bool gpu(View& v) { return saver::view_facts(&v.id).has_gfx; }
    std::vector<std::unique_ptr<View>> views_;
};

TEST_F(Screens, TheNewestFullScreenViewOfAScreenIsTheOneThatDraws) {
    const ViewHost::Rect left{0, 0, 1440, 900}, right{1440, 0, 1920, 1080};
    View& a = make(1440, 900, left);
    View& other = make(1920, 1080, right);
    EXPECT_TRUE(frame_drawn(a));
    EXPECT_TRUE(frame_drawn(other));

    // A preview and a ghost on the same screen change nothing.
    View& preview = make(296, 184, left);
    View& ghost = make(0, 0, left);
    EXPECT_TRUE(frame_drawn(preview));
    EXPECT_FALSE(frame_drawn(ghost));
    EXPECT_TRUE(frame_drawn(a));

    // The next activation's view on the left screen, at another resolution.
    View& b = make(1280, 800, {0, 0, 1280, 800});
    EXPECT_TRUE(frame_drawn(b));
    EXPECT_FALSE(gpu(a));
    EXPECT_FALSE(frame_drawn(a));
    saver::start_view(&a.id);
    EXPECT_FALSE(frame_drawn(a)) << "started again beside a newer view";
    EXPECT_TRUE(frame_drawn(b));
    EXPECT_TRUE(frame_drawn(other)) << "the right screen is another's";
    EXPECT_TRUE(frame_drawn(preview));

    // Once the newer view is released, the older one draws again when started.
    saver::remove_view(&b.id);
    EXPECT_FALSE(frame_drawn(a)) << "still stopped";
    saver::start_view(&a.id);
    EXPECT_TRUE(frame_drawn(a));
}

// Views of one process drawn from several threads at once, as a host may; no GPU, so that the
// thread sanitizer sees only this code.
TEST(CoreThreads, ViewsOnSeveralThreadsAtOnce) {
    constexpr int threads = 4, frames = 200;
    std::vector<char> ids(threads);
    std::vector<int> draws(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            const void* v = &ids[t];
            saver::add_view(v, static_cast<uint64_t>(t));
            FakeHost host;
            host.fake_gpu = true;
            host.rect = {0, 0, 64, 48};
            for (int f = 0; f < frames; ++f) {
                host.scale = f % 50 == 0 ? 1 : 2;
                saver::animate(v, host);
                // Short-lived views beside it, made and released.
                char other = 0;
                saver::add_view(&other, 1);
                saver::view_facts(&other);
                saver::remove_view(&other);
            }
            draws[t] = host.made ? host.made->draws : 0;
            saver::remove_view(v);
        });
    }
    for (std::thread& t : pool)
        t.join();
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(draws[t], frames) << "thread " << t;
        EXPECT_FALSE(saver::view_facts(&ids[t]).present);
    }
}

class CoreOnScreen : public Core {};

TEST_F(CoreOnScreen, DrawsInPixelsAndAdvancesTheShowInPoints) {
    need_display();
    window_ = xwin::make(80, 60);
    const uint64_t seed = 0x5eed;
    saver::add_view(view(), seed);
    FakeHost host;  // 40 x 30 points at scale 2
    host.x_window = window_;
    saver::animate(view(), host);
    const saver::ViewFacts f = saver::view_facts(view());
    ASSERT_TRUE(f.has_gfx);
    EXPECT_EQ(f.width, 80u);
    EXPECT_EQ(f.height, 60u);
    EXPECT_EQ(f.clock, 0.0);

    // The same show advanced by 0 s at 40 x 30 points gives the same frame.
    Show expected(seed);
    expected.advance(0, 40, 30);
    EXPECT_TRUE(same_sprites(view(), expected, 40, 30, 2));

    // A frame reached the window.
    bool drawn = false;
    for (int i = 0; i < 50 && !drawn; ++i) {
        saver::animate(view(), host);
        drawn = xwin::pixel(window_, 40, 30) != xwin::magenta;
    }
    EXPECT_TRUE(drawn);
}

// The GPU library's errors inside the host's process: counted, never written to its log.
TEST(CoreOnGpu, ErrorsAreCountedAndNothingIsPrinted) {
    gpu::Instance instance = gpu::make_instance();
    ASSERT_TRUE(instance);
    gpu::Adapter adapter = gpu::request_adapter(instance.get(), WGPURequestAdapterOptions{});
    ASSERT_TRUE(adapter) << "no GPU adapter (lavapipe)";
    auto made = gpu::request_device(instance.get(), adapter.get());
    ASSERT_TRUE(std::holds_alternative<gpu::DeviceAndQueue>(made)) << std::get<std::string>(made);
    const gpu::Device& device = std::get<gpu::DeviceAndQueue>(made).device;

    // A mappable uniform buffer is invalid: read usage only goes with copy-destination.
    WGPUBufferDescriptor bad;
    bad.label = gpu::view("invalid on purpose");
    bad.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_Uniform;
    bad.size = 16;
    const uint64_t before = gpu::gpu_error_count();
    testing::internal::CaptureStderr();
    gpu::Buffer buffer(wgpuDeviceCreateBuffer(device.get(), &bad));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(gpu::gpu_error_count(), before + 1);
}

}  // namespace
