// The sprite pipeline on a real device: clearing, coverage of each quad, list order, premultiplied
// blending, kind codes, and the instance buffer's growth.
#include "render.h"

#include <gtest/gtest.h>

#include "gpu_fixture.h"

namespace {

using RenderTest = GpuTest;

const Vec4 orange{1.0f, 0.5f, 0.25f, 1.0f};

TEST_F(RenderTest, EmptyListClearsEveryPixel) {
    Picture p = render(16, 16, {});
    ASSERT_EQ(p.rgba.size(), 16u * 16u * 4u);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            EXPECT_RGBA_NEAR(at(p, x, y), clear_rgba);
}

TEST_F(RenderTest, QuadCoversExactlyItsRectangleInPixels) {
    // Centred on the upper-left quarter's centre of a 40 x 20 target: pixels 9..10 by 4..5.
    Picture p = render(40, 20, {sprite(SpriteKind::Plain, {10, 5}, {1, 1}, orange)});
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 40; ++x) {
            bool inside = x >= 9 && x <= 10 && y >= 4 && y <= 5;
            EXPECT_RGBA_NEAR(at(p, x, y), inside ? premul(1.0f, 0.5f, 0.25f, 1.0f) : clear_rgba)
                << "pixel " << x << "," << y;
        }
}

TEST_F(RenderTest, LaterSpritesLieOverEarlierOnes) {
    Picture p = render(8, 8,
                       {sprite(SpriteKind::Plain, {4, 4}, {4, 4}, {1, 0, 0, 1}),
                        sprite(SpriteKind::Plain, {4, 4}, {4, 4}, {0, 1, 0, 1})});
    EXPECT_RGBA_NEAR(at(p, 3, 3), (Rgba{0, 1, 0, 1}));
}

TEST_F(RenderTest, HalfAlphaQuadsBlendPremultipliedOver) {
    const Vec4 half_orange{1.0f, 0.5f, 0.25f, 0.5f};
    Picture p = render(8, 8,
                       {sprite(SpriteKind::Plain, {4, 4}, {4, 4}, half_orange),
                        sprite(SpriteKind::Plain, {4, 4}, {4, 4}, half_orange)});
    // Three quarters of the colour over a quarter of the clear colour; alpha stays 1.
    Rgba expected{0.75f * 1.0f + 0.25f * clear_rgba.r, 0.75f * 0.5f + 0.25f * clear_rgba.g,
                  0.75f * 0.25f + 0.25f * clear_rgba.b, 1.0f};
    EXPECT_RGBA_NEAR(at(p, 4, 4), expected);
}

TEST_F(RenderTest, KindCodesRoundAndUnknownCodesDrawPlain) {
    struct Case {
        float code;
        bool plain;
    };
    // 5.6 rounds to a body, which leaves its quad's corners empty; a plain quad fills them.
    const Case cases[] = {{4.0f, true}, {11.0f, true}, {-3.0f, true}, {-1.0f, true}, {4.4f, true}, {5.6f, false}};
    for (const Case& c : cases) {
        Picture p = render(32, 32, {sprite(c.code, {16, 16}, {16, 16}, orange, {0, 0, 0, 2.0f / 32}, {0, 1, 0, 0})});
        EXPECT_RGBA_NEAR(at(p, 0, 0), c.plain ? premul(1.0f, 0.5f, 0.25f, 1.0f) : clear_rgba) << "code " << c.code;
    }
}

TEST_F(RenderTest, SameListGivesTheSamePixels) {
    std::vector<Instance> list;
    for (int i = 0; i < 20; ++i) {
        float f = static_cast<float>(i);
        list.push_back(sprite(static_cast<float>(i % 11), {3.0f * f, 2.0f * f}, {9, 9}, {0.3f, 0.6f, 0.9f, 0.7f},
                              {4, 2, 6, 2.0f / 18}, {static_cast<float>(i % 10), 3, 0.25f, 1.5f}));
    }
    Picture a = render(48, 40, list);
    Picture b = render(48, 40, list);
    EXPECT_EQ(a.rgba, b.rgba);
}

TEST(Capacity, GrowsToTheNextPowerOfTwo) {
    EXPECT_EQ(grown_capacity(8193), 16384u);
    EXPECT_EQ(grown_capacity(16384), 16384u);
    EXPECT_EQ(grown_capacity(16385), 32768u);
    EXPECT_EQ(grown_capacity(1), 1u);
}

TEST_F(RenderTest, InstanceBufferGrowsOnceAndKeepsItsSize) {
    GpuEnv& env = gpu_env();
    Renderer renderer(env.gpu.device.get(), picture_format);
    EXPECT_EQ(renderer.capacity(), 8192u);

    // Every sprite lands on pixel (0, 0) but the last, which alone marks pixel (1, 1): it is drawn
    // only if the whole list reached the GPU.
    auto frame = [](size_t n) {
        std::vector<Instance> list(n - 1, sprite(SpriteKind::Plain, {0.5f, 0.5f}, {0.5f, 0.5f}, {1, 0, 0, 1}));
        list.push_back(sprite(SpriteKind::Plain, {1.5f, 1.5f}, {0.5f, 0.5f}, {0, 1, 0, 1}));
        return list;
    };
    const Rgba green{0, 1, 0, 1};
    for (size_t n : {size_t{8192}, size_t{8193}, size_t{10}}) {
        auto picture = render_picture(env.gpu, renderer, 4, 4, frame(n));
        ASSERT_TRUE(std::holds_alternative<Picture>(picture));
        EXPECT_RGBA_NEAR(at(std::get<Picture>(picture), 1, 1), green) << n << " sprites";
        EXPECT_RGBA_NEAR(at(std::get<Picture>(picture), 0, 0), (Rgba{1, 0, 0, 1})) << n << " sprites";
        EXPECT_EQ(renderer.capacity(), n == 8192 ? 8192u : 16384u) << n << " sprites";
    }
}

}  // namespace
