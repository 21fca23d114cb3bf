// The sprite looks as the GPU draws them. Flat looks are held pixel by pixel against the formulas
// evaluated here in single precision, and so are the bodies and the moon (reference_looks.h); those
// are also checked for the properties that catch a broken look: they draw something, stay in their
// disc, move with the clock and the seed, and repeat exactly for the same inputs.
#include "shader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "file_fixture.h"
#include "gpu_fixture.h"
#include "reference_looks.h"

namespace {

using ShaderTest = GpuTest;

// ---- Reference formulas ----

float ss(float a, float b, float x) {
    float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

float erf_approx(float x) {
    float a = std::fabs(x);
    float d = 1.0f + a * (0.278393f + a * (0.230389f + a * (0.000972f + a * 0.078108f)));
    float sign = x > 0 ? 1.0f : (x < 0 ? -1.0f : 0.0f);
    return sign * (1.0f - 1.0f / (d * d * d * d));
}

float rounded(float px, float py, float h, float r) {
    float qx = std::fabs(px) - (h - r), qy = std::fabs(py) - (h - r);
    return std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) - r;
}

// What the fragment stage returns (premultiplied) for the flat kinds, at a pixel centre.
Rgba flat_look(const Instance& s, float lx, float ly, float wx, float wy, float screen_w, float screen_h) {
    int code = static_cast<int>(s.kind.x + 0.5f);
    float r = s.color.x, g = s.color.y, b = s.color.z, alpha = s.color.w;
    const Vec4& p = s.params;
    switch (code) {
        case 0:
            alpha *= std::clamp(1.0f - std::hypot(lx, ly) / p.x, 0.0f, 1.0f);
            break;
        case 1: {
            float h = p.x, sd = p.y * 1.41421356f;
            float gx = 0.5f * (erf_approx((lx + h) / sd) - erf_approx((lx - h) / sd));
            float gy = 0.5f * (erf_approx((ly + h) / sd) - erf_approx((ly - h) / sd));
            alpha *= gx * gy;
            return {r * alpha, g * alpha, b * alpha, 0.0f};
        }
        case 2:
            alpha *= std::clamp(0.5f - rounded(lx, ly, p.x, p.y), 0.0f, 1.0f);
            break;
        case 3: {
            float cover = std::clamp(0.5f - rounded(lx, ly, p.x, p.y), 0.0f, 1.0f);
            r = g = b = 1.0f;
            alpha *= cover * 0.22f * std::clamp(-ly / p.x, 0.0f, 1.0f);
            break;
        }
        case 5: {
            float scale = p.x, py = wy / scale;
            float line = py - std::floor(py / p.w) * p.w <= 1.0f ? 0.035f : 0.0f;
            float reach = std::hypot(wx - screen_w * 0.5f, wy - screen_h * 0.5f) / scale;
            float dark = 0.5f * std::clamp((reach - p.y) / (p.z - p.y), 0.0f, 1.0f);
            float c = line * (1.0f - dark);
            return {c, c, c, dark + c};
        }
        case 7: {
            float abx = p.z - p.x, aby = p.w - p.y;
            float h = std::clamp(((lx - p.x) * abx + (ly - p.y) * aby) / std::max(abx * abx + aby * aby, 0.0001f), 0.0f,
                                 1.0f);
            float d = std::hypot(lx - p.x - abx * h, ly - p.y - aby * h);
            float w = s.kind.y * 0.5f;
            alpha *= ss(w + 0.75f, w - 0.75f, d) * std::min(1.0f, s.kind.y);
            if (s.kind.z > 0.5f) alpha *= h * h;
            break;
        }
        case 8: {
            float qx = lx / std::max(s.half.x, 1.0f), qy = ly / std::max(s.half.y, 1.0f);
            float up = std::clamp(qy * 0.5f + 0.5f, 0.0f, 1.0f);
            alpha *= up * up * (1.0f - ss(0.45f, 1.0f, std::fabs(qx)));
            break;
        }
        case 10: {
            float rr = std::hypot(lx, ly) / std::max(s.half.x, 1.0f);
            alpha *= std::exp(-5.0f * rr * rr) * (1.0f - ss(0.75f, 1.0f, rr));
            break;
        }
        default:
            break;
    }
    return {r * alpha, g * alpha, b * alpha, alpha};
}

// Renders one flat sprite and holds every pixel against the reference over the clear colour.
void expect_like_reference(Picture (*render)(uint32_t, uint32_t, const std::vector<Instance>&), uint32_t w, uint32_t h,
                           const Instance& s, const std::string& name) {
    Picture p = render(w, h, {s});
    int wrong = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
            float lx = cx - s.center.x, ly = cy - s.center.y;
            bool inside = std::fabs(lx) < s.half.x && std::fabs(ly) < s.half.y;
            Rgba want =
                inside ? over(flat_look(s, lx, ly, cx, cy, static_cast<float>(w), static_cast<float>(h)), clear_rgba)
                       : clear_rgba;
            Rgba got = at(p, x, y);
            bool near = std::fabs(got.r - want.r) <= tolerance && std::fabs(got.g - want.g) <= tolerance &&
                        std::fabs(got.b - want.b) <= tolerance && std::fabs(got.a - want.a) <= tolerance;
            if (!near && ++wrong <= 5) {
                ADD_FAILURE() << name << " pixel " << x << "," << y << ": got " << got.r << " " << got.g << " " << got.b
                              << " " << got.a << ", want " << want.r << " " << want.g << " " << want.b << " " << want.a;
            }
        }
    EXPECT_EQ(wrong, 0) << name;
}

// The build carries each shader file as text; what it carries must be the file itself, byte for byte
// (a stale or truncated copy would draw other pictures than the source says).
TEST(EmbeddedShaderText, IsTheFileByteForByte) {
    const struct {
        const char* file;
        const char* embedded;
    } cases[] = {
        {"src/sprite.wgsl", shader_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes = bytes_of(std::string(NORVY_SOURCE_DIR) + "/" + c.file);
        ASSERT_FALSE(bytes.empty()) << "cannot read the file";
        const std::string file(bytes.begin(), bytes.end());
        ASSERT_GT(file.size(), 1000u);
        EXPECT_EQ(std::strlen(c.embedded), file.size());
        EXPECT_TRUE(file == c.embedded);
    }
}

// Whole quads are for tests and the benchmark to compare against. Their pictures are within a step
// of the tight ones, so no picture test would notice the program drawing them, only its frame time.
TEST(EmbeddedShaderText, ShadesTightQuadsUnlessThePipelineSaysOtherwise) {
    EXPECT_NE(std::strstr(shader_text, "\noverride whole_quads: bool = false;\n"), nullptr);
}

TEST_F(ShaderTest, FlatLooksFollowTheirFormulas) {
    const Vec4 warm{0.9f, 0.7f, 0.3f, 0.8f};
    struct Case {
        std::string name;
        uint32_t w, h;
        Instance s;
    };
    const Case cases[] = {
        {"backdrop", 32, 32, sprite(SpriteKind::Backdrop, {16, 16}, {16, 16}, warm, {14, 0, 0, 0})},
        {"halo", 32, 32, sprite(SpriteKind::Halo, {16, 16}, {12, 12}, warm, {6, 2, 0, 0})},
        {"dot body", 32, 32, sprite(SpriteKind::DotBody, {16, 16}, {10, 10}, warm, {8, 3, 0, 0})},
        {"highlight", 32, 32, sprite(SpriteKind::Highlight, {16, 16}, {10, 10}, warm, {8, 3, 0, 0})},
        {"plain", 32, 32, sprite(SpriteKind::Plain, {16, 16}, {10, 6}, warm)},
        {"glass", 48, 32, sprite(SpriteKind::CrtGlass, {24, 16}, {24, 16}, warm, {2, 4, 12, 3})},
        {"hairline", 32, 32, sprite(SpriteKind::Hairline, {16, 16}, {14, 10}, warm, {-10, -6, 10, 6}, {0, 3, 0, 0})},
        {"thin fading hairline", 32, 32,
         sprite(SpriteKind::Hairline, {16, 16}, {14, 10}, warm, {-10, 6, 10, -6}, {0, 0.5f, 1, 0})},
        {"low light", 32, 32, sprite(SpriteKind::LowLight, {16, 16}, {12, 14}, warm)},
        {"soft light", 32, 32, sprite(SpriteKind::SoftLight, {16, 16}, {14, 14}, warm)},
    };
    for (const Case& c : cases)
        expect_like_reference(&GpuTest::render, c.w, c.h, c.s, c.name);
}

TEST_F(ShaderTest, DotBodyEdgeIsOnePixelWideAndCentredOnTheTrueEdge) {
    const Vec4 white{1, 1, 1, 1};
    // Pixel centres land at local x = 7 and 8 (first sprite) and 8.5 (second).
    Picture p = render(40, 48,
                       {sprite(SpriteKind::DotBody, {16.5f, 10.5f}, {10, 10}, white, {8, 3, 0, 0}),
                        sprite(SpriteKind::DotBody, {16.0f, 34.5f}, {10, 10}, white, {8, 3, 0, 0})});
    auto lit = [](float a) { return over(premul(1, 1, 1, a), clear_rgba); };
    EXPECT_RGBA_NEAR(at(p, 23, 10), lit(1.0f));
    EXPECT_RGBA_NEAR(at(p, 24, 10), lit(0.5f));
    EXPECT_RGBA_NEAR(at(p, 24, 34), lit(0.0f));
}

TEST_F(ShaderTest, HaloAddsLightWithoutCoveringWhatLiesBehind) {
    const Rgba grey{0.5f, 0.5f, 0.5f, 1.0f};
    // Centre pixel at local (0, 0), and one at (10, 0) on the square's edge.
    Picture p = render(40, 40,
                       {sprite(SpriteKind::Plain, {20, 20}, {20, 20}, {grey.r, grey.g, grey.b, 1}),
                        sprite(SpriteKind::Halo, {16.5f, 20.5f}, {16, 16}, {0.4f, 0.2f, 0.1f, 1}, {10, 2, 0, 0})});
    const float centre = 0.5f * (erf_approx(10 / 2.828427f) - erf_approx(-10 / 2.828427f));
    const float edge = 0.5f * (erf_approx(20 / 2.828427f) - erf_approx(0));
    EXPECT_NEAR(edge, 0.5f, 1e-3f);
    auto plus = [&](float k) { return Rgba{0.5f + 0.4f * k, 0.5f + 0.2f * k, 0.5f + 0.1f * k, 1.0f}; };
    EXPECT_RGBA_NEAR(at(p, 16, 20), plus(centre * centre));
    EXPECT_RGBA_NEAR(at(p, 26, 20), plus(edge * centre));
}

TEST_F(ShaderTest, GlassLinesAndCornerDarkening) {
    // The program's values, scale 2: line rows every 3 points, darkening from 220 to 560 points.
    const uint32_t w = 2400, h = 8;
    Picture p = render(w, h, {sprite(SpriteKind::CrtGlass, {1200, 4}, {1200, 4}, {}, {2, 220, 560, 3})});
    // Point rows 0.25 and 0.75 are on a line, 1.25 is not; the centre is not darkened.
    const Rgba on_line = over(Rgba{0.035f, 0.035f, 0.035f, 0.035f}, clear_rgba);
    EXPECT_RGBA_NEAR(at(p, 1200, 0), on_line);
    EXPECT_RGBA_NEAR(at(p, 1200, 1), on_line);
    EXPECT_RGBA_NEAR(at(p, 1200, 2), clear_rgba);
    // 1150 pixels from the centre is 575 points, past full darkening: exactly one half.
    EXPECT_RGBA_NEAR(at(p, 50, 2), (Rgba{clear_rgba.r * 0.5f, clear_rgba.g * 0.5f, clear_rgba.b * 0.5f, 1.0f}));
}

TEST_F(ShaderTest, SoftLightAndLowLightShapes) {
    const Vec4 white{1, 1, 1, 1};
    Picture soft = render(32, 32, {sprite(SpriteKind::SoftLight, {16.5f, 16.5f}, {14, 14}, white)});
    // r = 7 / 14 = 0.5.
    const float a = std::exp(-1.25f);
    EXPECT_RGBA_NEAR(at(soft, 23, 16), over(premul(1, 1, 1, a), clear_rgba));
    EXPECT_RGBA_NEAR(at(soft, 16 + 14, 16), clear_rgba);

    Picture low = render(32, 32, {sprite(SpriteKind::LowLight, {16, 16}, {12, 14}, white)});
    float brightest = 0;
    uint32_t brightest_row = 0;
    for (uint32_t y = 0; y < 32; ++y) {
        float v = at(low, 16, y).r;
        if (v > brightest) brightest = v, brightest_row = y;
    }
    EXPECT_EQ(brightest_row, 29u) << "strongest at the foot";
    EXPECT_RGBA_NEAR(at(low, 16, 2), clear_rgba);
}

TEST_F(ShaderTest, HairlineThinnerThanAPixelFadesAndItsFadingEndVanishes) {
    const Vec4 white{1, 1, 1, 1};
    Picture p =
        render(32, 16, {sprite(SpriteKind::Hairline, {16.5f, 8.5f}, {15, 6}, white, {-12, 0, 12, 0}, {0, 0.5f, 1, 0})});
    float most = 0;
    for (uint32_t x = 0; x < 32; ++x)
        most = std::max(most, at(p, x, 8).r);
    EXPECT_LE(most, 0.5f + clear_rgba.r + tolerance);
    EXPECT_GT(most, 0.3f);
    EXPECT_RGBA_NEAR(at(p, 4, 8), clear_rgba) << "end a is transparent";
}

// ---- Bodies and the moon ----

constexpr uint32_t body_px = 64;

Instance body(float number, float seed, float t, Vec4 toward = {0, 1, 0, 0}) {
    const float half = body_px / 2.0f;
    return sprite(SpriteKind::Body, {half, half}, {half, half}, {0.85f, 0.9f, 1.0f, 1.0f},
                  {toward.x, toward.y, toward.z, 2.0f / body_px}, {0, number, seed, t});
}

Instance moon(float clock, Vec4 tint = {0.95f, 0.93f, 0.86f, 1.0f}) {
    const float radius = body_px / 2.0f - 1.0f;
    return sprite(SpriteKind::Moon, {body_px / 2.0f, body_px / 2.0f}, {radius + 1, radius + 1}, tint,
                  {1.5f / radius, clock, radius, 0});
}

// Pixels drawn outside the disc of the given radius (in pixels) around the target's centre.
int drawn_outside(const Picture& p, float radius) {
    int n = 0;
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            float dx = static_cast<float>(x) + 0.5f - static_cast<float>(p.width) / 2.0f;
            float dy = static_cast<float>(y) + 0.5f - static_cast<float>(p.height) / 2.0f;
            if (std::hypot(dx, dy) < radius) continue;
            Rgba c = at(p, x, y);
            if (std::fabs(c.r - clear_rgba.r) > tolerance || std::fabs(c.b - clear_rgba.b) > tolerance) ++n;
        }
    return n;
}

TEST_F(ShaderTest, EveryBodyDrawsInsideItsDiscAndMovesWithTheClock) {
    std::vector<Picture> at_zero;
    for (int number = 0; number <= 9; ++number) {
        const float n = static_cast<float>(number);
        Picture a = render(body_px, body_px, {body(n, 0.37f, 0.0f)});
        Picture b = render(body_px, body_px, {body(n, 0.37f, 7.3f)});
        EXPECT_GT(changed_pixels(a), 200u) << "body " << number;
        EXPECT_EQ(drawn_outside(a, body_px / 2.0f), 0) << "body " << number;
        EXPECT_EQ(drawn_outside(b, body_px / 2.0f), 0) << "body " << number;
        EXPECT_NE(a.rgba, b.rgba) << "body " << number << " does not move";
        for (size_t other = 0; other < at_zero.size(); ++other)
            EXPECT_NE(a.rgba, at_zero[other].rgba) << "bodies " << other << " and " << number << " look alike";
        at_zero.push_back(std::move(a));
    }
}

// How many pixels of a body or moon sprite differ from its formulas by more than rounding, and the
// first few of them. Where a look has a hard step (stripe and cell edges, the torus's silhouette) a
// pixel may land on the other side of it on another GPU's arithmetic, so a few such pixels are allowed.
struct Unlike {
    int count = 0;
    std::string first;
};

Unlike pixels_unlike_reference(const Picture& p, const Instance& s, Rgba (*look)(const Instance&, float, float)) {
    Unlike unlike;
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const float lx = static_cast<float>(x) + 0.5f - s.center.x;
            const float ly = static_cast<float>(y) + 0.5f - s.center.y;
            const auto near = rgba_near(at(p, x, y), over(look(s, lx, ly), clear_rgba));
            if (!near && ++unlike.count <= 3)
                unlike.first += "\n  pixel " + std::to_string(x) + "," + std::to_string(y) + ": " + near.message();
        }
    return unlike;
}

TEST_F(ShaderTest, EveryBodyFollowsItsFormulas) {
    struct Case {
        float seed, t;
        Vec4 toward;
    };
    // Not at t = 0: there the veil's first ellipse faces straight at the viewer and its turn is
    // atan2 of two zeros, which each GPU answers its own way.
    const Case cases[] = {
        {0.37f, 0.5f, {0, 1, 0, 0}}, {0.61f, 7.3f, {0.6f, 0.8f, 0.7f, 0}}, {0.05f, 123.4f, {-1, 0, 1, 0}}};
    for (int number = 0; number <= 9; ++number)
        for (const Case& c : cases) {
            const Instance s = body(static_cast<float>(number), c.seed, c.t, c.toward);
            const std::string name = "body " + std::to_string(number) + " at t " + std::to_string(c.t);
            const Unlike unlike = pixels_unlike_reference(render(body_px, body_px, {s}), s, reference::draw_body);
            EXPECT_LE(unlike.count, 8) << name << unlike.first;
        }
}

TEST_F(ShaderTest, MoonFollowsItsFormulas) {
    for (float clock : {0.0f, 23.0f, 250.0f}) {
        const Instance s = moon(clock, {0.85f, 0.42f, 0.22f, 0.9f});
        const std::string name = "moon at " + std::to_string(clock) + " s";
        const Unlike unlike = pixels_unlike_reference(render(body_px, body_px, {s}), s, reference::draw_moon);
        // The crater and noise hashes take the fraction of numbers near 10^5, so one rounding step
        // (a fused multiply-add on the GPU) moves a few craters; two percent of the pixels may differ.
        EXPECT_LE(unlike.count, static_cast<int>(body_px * body_px / 50)) << name << unlike.first;
    }
}

TEST_F(ShaderTest, BodiesRepeatExactlyAndChangeWithTheSeed) {
    for (int number = 0; number <= 9; ++number) {
        const float n = static_cast<float>(number);
        Picture a = render(body_px, body_px, {body(n, 0.61f, 2.5f)});
        Picture again = render(body_px, body_px, {body(n, 0.61f, 2.5f)});
        Picture other_seed = render(body_px, body_px, {body(n, 0.13f, 2.5f)});
        EXPECT_EQ(a.rgba, again.rgba) << "body " << number;
        EXPECT_NE(a.rgba, other_seed.rgba) << "body " << number;
    }
}

TEST_F(ShaderTest, BodyNumbersOutsideTheRangeDrawTheHalftoneWithTheFullHalo) {
    Picture twelve = render(body_px, body_px, {body(12, 0.5f, 1)});
    Picture minus_one = render(body_px, body_px, {body(-1, 0.5f, 1)});
    Picture nine = render(body_px, body_px, {body(9, 0.5f, 1)});
    EXPECT_EQ(twelve.rgba, minus_one.rgba);
    // Same dots, more halo: 1.0 of it against the halftone's own 0.6.
    long sum_twelve = 0, sum_nine = 0;
    for (size_t i = 0; i < nine.rgba.size(); i += 4)
        sum_twelve += twelve.rgba[i], sum_nine += nine.rgba[i];
    EXPECT_GT(sum_twelve, sum_nine + 500);
}

TEST_F(ShaderTest, SilveringPullsTheInkTowardSilverOnlyWhenAsked) {
    Picture plain = render(body_px, body_px, {body(1, 0.2f, 1, {0, 1, 0, 0})});
    Picture silvered = render(body_px, body_px, {body(1, 0.2f, 1, {0, 1, 1, 0})});
    EXPECT_NE(plain.rgba, silvered.rgba);
    // Where there is no ink (outside the globe) only the halo remains: silvering leaves it alone.
    const uint32_t x = body_px / 2 + 28, y = body_px / 2;  // |p| about 0.89, beyond the globe's 0.74
    EXPECT_RGBA_NEAR(at(silvered, x, y), at(plain, x, y));
}

TEST_F(ShaderTest, MoonDrawsInsideItsRadiusAndSwaysWithTheClock) {
    const float radius = body_px / 2.0f - 1.0f;
    Picture a = render(body_px, body_px, {moon(0)});
    Picture b = render(body_px, body_px, {moon(10)});
    Picture again = render(body_px, body_px, {moon(10)});
    EXPECT_GT(changed_pixels(a), 2000u);
    EXPECT_EQ(drawn_outside(a, radius), 0);
    EXPECT_EQ(drawn_outside(b, radius), 0);
    EXPECT_NE(a.rgba, b.rgba);
    EXPECT_EQ(b.rgba, again.rgba);
    // The motion repeats every 360 seconds.
    Picture later = render(body_px, body_px, {moon(370)});
    int far = 0;
    for (size_t i = 0; i < b.rgba.size(); ++i)
        far += std::abs(int{b.rgba[i]} - int{later.rgba[i]}) > 2;
    EXPECT_EQ(far, 0);
}

TEST_F(ShaderTest, BlackMoonStillCoversWithItsOpacity) {
    const float opacity = 0.6f;
    Picture p = render(body_px, body_px,
                       {sprite(SpriteKind::Plain, {32, 32}, {32, 32}, {1, 1, 1, 1}), moon(5, {0, 0, 0, opacity})});
    for (uint32_t x : {20u, 32u, 44u})
        EXPECT_RGBA_NEAR(at(p, x, 32), (Rgba{0.4f, 0.4f, 0.4f, 1.0f}));
}

}  // namespace
