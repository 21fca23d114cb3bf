// Off-screen drawing: the read-back without row padding, a read-back kept for many frames, refused
// sizes, and the bench's target.
#include "headless.h"

#include <gtest/gtest.h>

#include "gpu_fixture.h"

namespace {

TEST(PaddedRow, RoundsUpToMultiplesOf256Bytes) {
    EXPECT_EQ(padded_row(1920), 7680u);
    EXPECT_EQ(padded_row(1000), 4096u);
    EXPECT_EQ(padded_row(64), 256u);
    EXPECT_EQ(padded_row(65), 512u);
    EXPECT_EQ(padded_row(1), 256u);
}

using HeadlessTest = GpuTest;

TEST_F(HeadlessTest, ReadBackDropsTheRowPadding) {
    // 1000 pixels are 4000 bytes a row, read back in 4096-byte rows.
    const Rgba red{1, 0, 0, 1}, green{0, 1, 0, 1};
    Picture p = render(1000, 3,
                       {sprite(SpriteKind::Plain, {999.5f, 1.5f}, {0.5f, 0.5f}, {0, 1, 0, 1}),
                        sprite(SpriteKind::Plain, {0.5f, 2.5f}, {0.5f, 0.5f}, {1, 0, 0, 1})});
    ASSERT_EQ(p.rgba.size(), 1000u * 3u * 4u);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 1000; ++x) {
            Rgba want = (x == 999 && y == 1) ? green : (x == 0 && y == 2) ? red : clear_rgba;
            EXPECT_RGBA_NEAR(at(p, x, y), want) << x << "," << y;
        }
}

TEST_F(HeadlessTest, EmptyListReadsBackTheClearColourWithFullAlpha) {
    Picture p = render(5, 7, {});
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        EXPECT_EQ(p.rgba[i + 0], 5);  // 0.02 x 255
        EXPECT_EQ(p.rgba[i + 2], 7);  // 0.027 x 255
        EXPECT_EQ(p.rgba[i + 3], 255);
    }
}

TEST_F(HeadlessTest, SizesTheDeviceCannotHoldAreRefusedWithAMessage) {
    GpuEnv& env = gpu_env();
    const uint32_t too_wide = max_texture_size(env.gpu) + 1;
    auto wide = render_picture(env.gpu, *env.renderer, too_wide, 4, {});
    ASSERT_TRUE(std::holds_alternative<std::string>(wide));
    EXPECT_EQ(std::get<std::string>(wide), std::to_string(too_wide) + "x4 is larger than the GPU allows (" +
                                               std::to_string(too_wide - 1) + " pixels a side)");
    auto empty = render_picture(env.gpu, *env.renderer, 0, 4, {});
    ASSERT_TRUE(std::holds_alternative<std::string>(empty));
}

// A kept read-back (the Wayland windows' frames) must give each frame its own pixels, the same as a
// picture made afresh: nothing of the frame before, and the buffer usable again after each.
TEST_F(HeadlessTest, AKeptReadBackGivesEachFrameItsOwnPixels) {
    GpuEnv& env = gpu_env();
    const std::vector<std::vector<Instance>> frames = {
        {sprite(SpriteKind::Plain, {10.5f, 2.5f}, {0.5f, 0.5f}, {0, 1, 0, 1})},
        {},
        {sprite(SpriteKind::SoftLight, {40, 6}, {12, 12}, {1, 0.5f, 0.2f, 1}),
         sprite(SpriteKind::Plain, {299.5f, 5.5f}, {0.5f, 0.5f}, {1, 0, 0, 1})},
    };
    Readback readback(env.gpu, 300, 6);  // 1200 bytes a row, read back in 1280-byte rows
    for (size_t n = 0; n < frames.size(); ++n) {
        auto fresh = render_picture(env.gpu, *env.renderer, 300, 6, frames[n]);
        ASSERT_TRUE(std::holds_alternative<Picture>(fresh));
        std::vector<uint8_t> kept;
        uint32_t seen_stride = 0;
        auto failed = readback.render(env.gpu, *env.renderer, frames[n], [&](const uint8_t* pixels, uint32_t stride) {
            seen_stride = stride;
            for (uint32_t y = 0; y < 6; ++y)
                kept.insert(kept.end(), pixels + size_t{y} * stride, pixels + size_t{y} * stride + 300 * 4);
        });
        ASSERT_FALSE(failed.has_value()) << *failed;
        EXPECT_EQ(seen_stride, 1280u);
        EXPECT_EQ(kept, std::get<Picture>(fresh).rgba) << "frame " << n;
    }
}

TEST_F(HeadlessTest, BenchTargetDrawsAndWaits) {
    GpuEnv& env = gpu_env();
    Target target = make_target(env.gpu, "bench", 64, 32, WGPUTextureUsage_RenderAttachment);
    Renderer renderer(env.gpu.device.get(), picture_format);
    for (int frame = 0; frame < 3; ++frame) {
        auto failed = draw_and_wait(env.gpu, renderer, target, 64, 32,
                                    {sprite(SpriteKind::SoftLight, {32, 16}, {16, 16}, {1, 1, 1, 1})});
        EXPECT_FALSE(failed.has_value()) << *failed;
    }
}

}  // namespace
