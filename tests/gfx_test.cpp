// Window drawing: the surface format choice, and a real surface on an X display (Xvfb in CI)
// that is configured, drawn, presented and resized.
#include "gfx.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "gpu_fixture.h"

#ifdef NORVY_TEST_WINDOW
#include "x_window.h"
#endif

namespace {

// The four cases fix the rule. The first offered format without sRGB wins, wherever it stands: in
// the last case RGBA16Float is taken, ahead of the BGRA8Unorm listed after it. When all are sRGB,
// the first offered is kept and just the view drops the sRGB, as with RGBA8UnormSrgb viewed as
// RGBA8Unorm. An empty offer gives no choice.
TEST(FormatChoice, PrefersAFormatWithoutSrgbAndRendersWithoutSrgb) {
    struct Case {
        std::vector<WGPUTextureFormat> offered;
        WGPUTextureFormat format, view_format;
    };
    const Case cases[] = {
        {{WGPUTextureFormat_BGRA8UnormSrgb, WGPUTextureFormat_BGRA8Unorm},
         WGPUTextureFormat_BGRA8Unorm,
         WGPUTextureFormat_BGRA8Unorm},
        {{WGPUTextureFormat_BGRA8UnormSrgb}, WGPUTextureFormat_BGRA8UnormSrgb, WGPUTextureFormat_BGRA8Unorm},
        {{WGPUTextureFormat_RGBA8UnormSrgb, WGPUTextureFormat_BGRA8UnormSrgb},
         WGPUTextureFormat_RGBA8UnormSrgb,
         WGPUTextureFormat_RGBA8Unorm},
        {{WGPUTextureFormat_RGBA8UnormSrgb, WGPUTextureFormat_RGBA16Float, WGPUTextureFormat_BGRA8Unorm},
         WGPUTextureFormat_RGBA16Float,
         WGPUTextureFormat_RGBA16Float},
    };
    for (const Case& c : cases) {
        auto choice = choose_format(c.offered);
        ASSERT_TRUE(choice.has_value());
        EXPECT_EQ(choice->format, c.format);
        EXPECT_EQ(choice->view_format, c.view_format);
    }
    EXPECT_FALSE(choose_format({}).has_value());
}

#ifdef NORVY_TEST_WINDOW

// A plain X window, and a surface for it.
class GfxWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!xwin::display()) GTEST_SKIP() << "no X display (CTest runs this under xvfb-run)";
        window_ = xwin::make(64, 48);
        ASSERT_NE(window_, 0u);
        errors_before_ = gpu::gpu_error_count();
    }
    // GoogleTest runs this even after SetUp skipped, hence the check for a window. The test body's
    // locals are gone by now, so a Gfx and its surface are released before the window under them,
    // and errors raised by that release are counted too.
    void TearDown() override {
        if (window_) xwin::destroy(window_);
        EXPECT_EQ(gpu::gpu_error_count(), errors_before_) << "the GPU reported errors";
    }

    // Gives either a working Gfx or the reason there is none. The surface has to be made before
    // the instance is moved into create. The window stays with the fixture, so a test can call
    // this again for the same window once the earlier Gfx is gone.
    std::variant<Gfx, std::string> make_gfx(uint32_t width, uint32_t height) {
        gpu::Instance instance = gpu::make_instance();
        gpu::Surface surface(xwin::surface(instance.get(), window_));
        return Gfx::create(std::move(instance), std::move(surface), width, height);
    }

    // The window's pixel at (x, y) as 8-bit red, green, blue.
    std::array<int, 3> window_pixel(int x, int y) { return xwin::pixel(window_, x, y); }

    Window window_ = 0;
    uint64_t errors_before_ = 0;
};

TEST_F(GfxWindow, DrawsAndPresentsFramesAndFollowsResizes) {
    auto made = make_gfx(64, 48);
    // The message is read only when the check fails, which is when the variant holds the string.
    ASSERT_TRUE(std::holds_alternative<Gfx>(made)) << std::get<std::string>(made);
    Gfx& gfx = std::get<Gfx>(made);
    // Taking sRGB off the view format must change nothing, or the colours compared below would be
    // encoded on the way to the window.
    EXPECT_EQ(without_srgb(gfx.view_format()), gfx.view_format());

    float seen_w = 0, seen_h = 0, seen_scale = 0;
    // The callback gets the size in points and places sprites in pixels, so it multiplies by the
    // scale. At 64 x 48 pixels and scale 2 it gets 32 x 24: the centre is (16, 24) and the half
    // size (16, 24), which covers x from 0 to 32.
    auto sprites = [&](float w, float h, float scale) {
        seen_w = w, seen_h = h, seen_scale = scale;
        // Fills the window's left half (in pixels) with opaque green.
        return std::vector<Instance>{
            sprite(SpriteKind::Plain, {w * scale / 4, h * scale / 2}, {w * scale / 4, h * scale / 2}, {0, 1, 0, 1})};
    };
    EXPECT_TRUE(gfx.draw(sprites, 2.0f));
    EXPECT_EQ(seen_w, 32.0f);
    EXPECT_EQ(seen_h, 24.0f);
    EXPECT_EQ(seen_scale, 2.0f);
    // The X server shows a presented frame a little later; a few more frames give it the time.
    const std::array<int, 3> green{0, 255, 0}, clear{5, 5, 7};
    // Black matches neither expected colour, so the loop below runs at least once.
    std::array<int, 3> left{}, right{};
    for (int frame = 0; frame < 50 && (left != green || right != clear); ++frame) {
        EXPECT_TRUE(gfx.draw(sprites, 2.0f));
        wgpuDeviceTick(gfx.device());
        // x = 8 lies within the green half and x = 56 in the untouched half, both well away from
        // the edge at 32.
        left = window_pixel(8, 24);
        right = window_pixel(56, 24);
    }
    EXPECT_EQ(left, green);
    EXPECT_EQ(right, clear);

    // The next line also proves that the refused size left no trace: had 0 x 30 been stored, 64 x
    // 48 would count as a change and return true.
    EXPECT_FALSE(gfx.resize(0, 30)) << "a zero side keeps the old size";
    EXPECT_FALSE(gfx.resize(64, 48)) << "an unchanged size needs nothing";
    xwin::resize(window_, 80, 60);
    EXPECT_TRUE(gfx.resize(80, 60));
    EXPECT_EQ(gfx.width(), 80u);
    // At scale 1 points and pixels are the same, so the callback must see the new size itself.
    EXPECT_TRUE(gfx.draw(sprites, 1.0f));
    EXPECT_EQ(seen_w, 80.0f);
    EXPECT_EQ(seen_h, 60.0f);
}

TEST_F(GfxWindow, AfterALostDeviceANewGfxDrawsOnTheSameWindow) {
    // The colour is captured by value because the returned callback outlives this call. The sprite
    // is centred and its half size is half the window, so it fills the window.
    auto sprites_of = [](Vec4 colour) -> Gfx::Sprites {
        return [colour](float w, float h, float scale) {
            return std::vector<Instance>{
                sprite(SpriteKind::Plain, {w * scale / 2, h * scale / 2}, {w * scale / 2, h * scale / 2}, colour)};
        };
    };
    // Draws until the window shows the colour, or gives up.
    auto shows = [&](Gfx& gfx, const Gfx::Sprites& sprites, std::array<int, 3> colour) {
        for (int frame = 0; frame < 50; ++frame) {
            // The result is ignored here: only the colour read back from the window decides.
            gfx.draw(sprites, 1.0f);
            wgpuDeviceTick(gfx.device());
                if (window_pixel(32, 24) == colour) return true;
        }
        return false;
    };
    {
        // The inner scope ends this Gfx before the second one is made, so two surfaces never hold
        // the window at once.
        auto made = make_gfx(64, 48);
        ASSERT_TRUE(std::holds_alternative<Gfx>(made)) << std::get<std::string>(made);
        Gfx& gfx = std::get<Gfx>(made);
        EXPECT_TRUE(shows(gfx, sprites_of({0, 1, 0, 1}), {0, 255, 0}));
        EXPECT_FALSE(gfx.lost());
        wgpuDeviceDestroy(gfx.device());  // as a driver reset would
        EXPECT_TRUE(gfx.lost());
        EXPECT_FALSE(gfx.draw(sprites_of({1, 0, 0, 1}), 1.0f)) << "nothing is drawn on a lost device";
        // 80 x 60 differs from the current size, so the refusal comes from the lost device and not
        // from an unchanged size.
        EXPECT_FALSE(gfx.resize(80, 60));
    }  // the lost Gfx is released, surface included
    auto again = make_gfx(64, 48);
    ASSERT_TRUE(std::holds_alternative<Gfx>(again)) << std::get<std::string>(again);
    // Red, because the first Gfx left green in the window and a stale picture must not pass.
    EXPECT_TRUE(shows(std::get<Gfx>(again), sprites_of({1, 0, 0, 1}), {255, 0, 0}));
}

// Creation raises a zero side to 1 and keeps the other side, unlike resize, which refuses a zero
// side and keeps the old size.
TEST_F(GfxWindow, ZeroWidthConfiguresOnePixel) {
    auto made = make_gfx(0, 48);
    ASSERT_TRUE(std::holds_alternative<Gfx>(made)) << std::get<std::string>(made);
    EXPECT_EQ(std::get<Gfx>(made).width(), 1u);
    EXPECT_EQ(std::get<Gfx>(made).height(), 48u);
}

#endif

}  // namespace
