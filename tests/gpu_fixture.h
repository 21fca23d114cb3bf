// One GPU device and picture renderer for all GPU tests of the process (making a device costs a
// fifth of a second on a software rasteriser), helpers to build sprites, and pixel access.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "headless.h"
#include "render.h"
#include "sprite.h"
#include "webgpu.h"

struct GpuEnv {
    Headless gpu;
    std::unique_ptr<Renderer> renderer;
    std::string error;
};

inline GpuEnv& gpu_env() {
    static GpuEnv* env = [] {
        auto* e = new GpuEnv;
        auto made = headless();
        if (auto* message = std::get_if<std::string>(&made)) {
            e->error = *message;
        } else {
            e->gpu = std::move(std::get<Headless>(made));
            e->renderer = std::make_unique<Renderer>(e->gpu.device.get(), picture_format);
        }
        return e;
    }();
    return *env;
}

// Fails the test when the library reported any error while the fixture's test ran.
class GpuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GpuEnv& env = gpu_env();
        ASSERT_TRUE(env.error.empty()) << "no GPU: " << env.error;
        errors_before_ = gpu::gpu_error_count();
    }
    void TearDown() override { EXPECT_EQ(gpu::gpu_error_count(), errors_before_) << "the GPU reported errors"; }

    // For tests that raise errors on purpose: forgive those counted from `count` on.
    void ignore_errors_since(uint64_t count) { errors_before_ += gpu::gpu_error_count() - count; }

    static Picture render(uint32_t width, uint32_t height, const std::vector<Instance>& list) {
        GpuEnv& env = gpu_env();
        auto picture = render_picture(env.gpu, *env.renderer, width, height, list);
        if (auto* message = std::get_if<std::string>(&picture)) {
            ADD_FAILURE() << *message;
            return Picture{};
        }
        return std::get<Picture>(std::move(picture));
    }

  private:
    uint64_t errors_before_ = 0;
};

struct Rgba {
    float r = 0, g = 0, b = 0, a = 0;
};

// A pixel as floats in 0..1.
inline Rgba at(const Picture& p, uint32_t x, uint32_t y) {
    const uint8_t* px = &p.rgba[(size_t{y} * p.width + x) * 4];
    return {px[0] / 255.0f, px[1] / 255.0f, px[2] / 255.0f, px[3] / 255.0f};
}

// The clear colour as the target stores it.
constexpr Rgba clear_rgba{0.02f, 0.02f, 0.027f, 1.0f};

// Premultiplied "over": what the blend makes of a shaded (premultiplied) value over a pixel.
inline Rgba over(Rgba src, Rgba dst) {
    return {src.r + dst.r * (1 - src.a), src.g + dst.g * (1 - src.a), src.b + dst.b * (1 - src.a),
            src.a + dst.a * (1 - src.a)};
}

// Straight colour and alpha, premultiplied.
inline Rgba premul(float r, float g, float b, float a) { return {r * a, g * a, b * a, a}; }

// A couple of 8-bit steps: what rounding and a software rasteriser's arithmetic may move.
constexpr float tolerance = 2.5f / 255.0f;

inline ::testing::AssertionResult rgba_near(Rgba got, Rgba want) {
    if (std::fabs(got.r - want.r) <= tolerance && std::fabs(got.g - want.g) <= tolerance &&
        std::fabs(got.b - want.b) <= tolerance && std::fabs(got.a - want.a) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got.r << " " << got.g << " " << got.b << " " << got.a << ", want "
                                         << want.r << " " << want.g << " " << want.b << " " << want.a;
}

#define EXPECT_RGBA_NEAR(got, want) EXPECT_TRUE(rgba_near((got), (want)))

inline Instance sprite(float code, Vec2 center, Vec2 half, Vec4 color, Vec4 params = {}, Vec4 kind_yzw = {}) {
    Instance i;
    i.center = center;
    i.half = half;
    i.color = color;
    i.params = params;
    i.kind = {code, kind_yzw.y, kind_yzw.z, kind_yzw.w};
    return i;
}

inline Instance sprite(SpriteKind kind, Vec2 center, Vec2 half, Vec4 color, Vec4 params = {}, Vec4 kind_yzw = {}) {
    return sprite(code(kind), center, half, color, params, kind_yzw);
}

// Pixels of the picture that differ from the clear colour by more than rounding.
inline size_t changed_pixels(const Picture& p) {
    size_t n = 0;
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            Rgba c = at(p, x, y);
            if (std::fabs(c.r - clear_rgba.r) > tolerance || std::fabs(c.g - clear_rgba.g) > tolerance ||
                std::fabs(c.b - clear_rgba.b) > tolerance)
                ++n;
        }
    return n;
}
