// The vertex stage shades only the part of each quad where the look can show; these tests hold the
// pictures against the same sprite shader with its `whole_quads` constant on, which shades every
// whole quad through the same fragment stage: every scene, a cross-fade, and sprites at the edges of
// each bound, at two sizes and two scales. No channel may move by more than one 8-bit step.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "gpu_fixture.h"
#include "look.h"
#include "show.h"
#include "snapshot.h"

namespace {

class TightQuads : public GpuTest {
  protected:
    static Renderer& whole_quads() {
        static Renderer* renderer = new Renderer(gpu_env().gpu.device.get(), picture_format, shader_text, Quads::whole);
        return *renderer;
    }

    static Picture render_whole(uint32_t width, uint32_t height, const std::vector<Instance>& list) {
        auto picture = render_picture(gpu_env().gpu, whole_quads(), width, height, list);
        if (auto* message = std::get_if<std::string>(&picture)) {
            ADD_FAILURE() << *message;
            return Picture{};
        }
        return std::get<Picture>(std::move(picture));
    }

    // Renders the list both ways and fails on any channel more than one step apart.
    static void expect_same_picture(uint32_t width, uint32_t height, const std::vector<Instance>& list,
                                    const std::string& name) {
        const Picture tight = render(width, height, list);
        const Picture whole = render_whole(width, height, list);
        ASSERT_EQ(tight.rgba.size(), whole.rgba.size()) << name;
        int moved = 0, changed = 0;
        std::string first;
        for (size_t i = 0; i < tight.rgba.size(); ++i) {
            const int d = std::abs(int{tight.rgba[i]} - int{whole.rgba[i]});
            changed += d > 0;
            if (d > 1 && ++moved <= 3) {
                const size_t pixel = i / 4;
                first += "\n  pixel " + std::to_string(pixel % width) + "," + std::to_string(pixel / width) +
                         " channel " + std::to_string(i % 4) + ": " + std::to_string(tight.rgba[i]) + " against " +
                         std::to_string(whole.rgba[i]);
            }
        }
        EXPECT_EQ(moved, 0) << name << " (" << changed << " channels differ at all)" << first;
    }
};

// Were the constant lost on its way to the pipeline, the tests below would hold the tight quads
// against themselves and pass whatever the bounds did. A shader that draws the left half of the
// target, or all of it with the constant on, shows whether it arrives.
TEST_F(TightQuads, WholeQuadsReachTheVertexStage) {
    const char* const halves = R"wgsl(
override whole_quads: bool = false;

@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    var corners = array<vec2<f32>, 6>(
        vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, -1.0), vec2<f32>(-1.0, 1.0),
        vec2<f32>(-1.0, 1.0), vec2<f32>(1.0, -1.0), vec2<f32>(1.0, 1.0));
    var corner = corners[i];
    if (!whole_quads) {
        corner.x = corner.x * 0.5 - 0.5;
    }
    return vec4<f32>(corner, 0.0, 1.0);
}

@fragment
fn fs() -> @location(0) vec4<f32> {
    return vec4<f32>(1.0);
}
)wgsl";
    const Rgba white{1, 1, 1, 1};
    const struct {
        Quads quads;
        Rgba left, right;
    } cases[] = {{Quads::tight, white, clear_rgba}, {Quads::whole, white, white}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quads == Quads::whole ? "whole" : "tight");
        Renderer renderer(gpu_env().gpu.device.get(), picture_format, halves, c.quads);
        auto made = render_picture(gpu_env().gpu, renderer, 16, 8, {sprite(SpriteKind::Plain, {8, 4}, {8, 4}, {})});
        ASSERT_TRUE(std::holds_alternative<Picture>(made)) << std::get<std::string>(made);
        const Picture& p = std::get<Picture>(made);
        EXPECT_RGBA_NEAR(at(p, 3, 4), c.left);
        EXPECT_RGBA_NEAR(at(p, 12, 4), c.right);
    }
}

struct Moment {
    std::string name;
    Show show;
};

// Every scene held at 45 s of show time (bodies, lit pieces, frames and the moon are out by then),
// and a cross-fade from zen into the next scene, half way through.
std::vector<Moment> moments(float w, float h) {
    std::vector<Moment> out;
    for (uint8_t i = 0; i < SceneId::count; ++i) {
        Show show = Show::starting(11, SceneId{i}, Season::autumn, true);
        for (uint64_t step = 0; step < step_count(45); ++step)
            show.advance(show_step, w, h);
        out.push_back({std::string(SceneId{i}.name()), std::move(show)});
    }
    Show fading = Show::starting(11, SceneId::zen, Season::autumn, false);
    for (uint64_t step = 0; step < step_count(76); ++step)
        fading.advance(show_step, w, h);
    out.push_back({"cross-fade", std::move(fading)});
    return out;
}

TEST_F(TightQuads, EveryScenePictureStaysTheSame) {
    struct Size {
        uint32_t width, height;
        float scale;
    };
    const Size sizes[] = {{320, 180, 1}, {480, 270, 1}, {320, 180, 2}, {480, 270, 2}};
    std::array<bool, 11> kinds_seen{};
    for (const Size& size : sizes) {
        const float w = static_cast<float>(size.width) / size.scale, h = static_cast<float>(size.height) / size.scale;
        for (const Moment& m : moments(w, h)) {
            const std::vector<Instance> list = m.show.sprites(w, h, size.scale);
            for (const Instance& s : list)
                if (s.kind.x >= 0 && s.kind.x <= 10) kinds_seen[static_cast<size_t>(s.kind.x)] = true;
            expect_same_picture(size.width, size.height, list,
                                m.name + " at " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                                    " scale " + std::to_string(static_cast<int>(size.scale)));
        }
    }
    // The scenes exercise every kind whose quad is tightened, and the looks with hard steps.
    for (SpriteKind kind : {SpriteKind::Halo, SpriteKind::DotBody, SpriteKind::Highlight, SpriteKind::Body,
                            SpriteKind::LowLight, SpriteKind::Moon, SpriteKind::SoftLight})
        EXPECT_TRUE(kinds_seen[static_cast<size_t>(kind)]) << "no sprite of kind " << code(kind);
}

// Sprites at the edges of each bound: brightest and faintest, sizes from a few pixels to most of
// the target, each alone over the clear colour and over white.
TEST_F(TightQuads, SpritesAtTheEdgesOfTheirBoundsStayTheSame) {
    const Vec4 white{1, 1, 1, 1};
    struct Case {
        std::string name;
        Instance s;
    };
    std::vector<Case> cases;
    for (float alpha : {1.0f, 0.3f, 0.02f, 0.004f}) {
        const std::string a = " alpha " + std::to_string(alpha);
        cases.push_back({"halo" + a, sprite(SpriteKind::Halo, {80, 60}, {70, 55}, {1, 0.9f, 0.8f, alpha}, {12, 10})});
        cases.push_back(
            {"sharp halo" + a, sprite(SpriteKind::Halo, {80, 60}, {40, 40}, {0.2f, 1, 0.4f, alpha}, {30, 1})});
        cases.push_back({"thin halo" + a, sprite(SpriteKind::Halo, {80, 60}, {60, 60}, {1, 1, 1, alpha}, {0.5f, 15})});
        cases.push_back({"dot body" + a,
                         sprite(SpriteKind::DotBody, {80.3f, 60.6f}, {21, 21}, {0.9f, 0.6f, 0.3f, alpha}, {20, 6})});
        cases.push_back(
            {"highlight" + a, sprite(SpriteKind::Highlight, {80.5f, 60.2f}, {31, 31}, {1, 1, 1, alpha}, {30, 8})});
        cases.push_back({"low light" + a, sprite(SpriteKind::LowLight, {80, 60}, {79, 59}, {1, 0.6f, 0.3f, alpha})});
        cases.push_back({"soft light" + a, sprite(SpriteKind::SoftLight, {80, 60}, {50, 50}, {0.9f, 0.9f, 1, alpha})});
        cases.push_back({"moon" + a, sprite(SpriteKind::Moon, {80, 60}, {41, 41}, {0.95f, 0.93f, 0.86f, alpha},
                                            {1.5f / 40, 12, 40, 0})});
    }
    for (const Case& c : cases) {
        expect_same_picture(160, 128, {c.s}, c.name);
        expect_same_picture(160, 128, {sprite(SpriteKind::Plain, {80, 64}, {80, 64}, white), c.s},
                            c.name + " over white");
    }
}

// Bodies have hard steps (halftone cells, the torus's hit test) that turn the smallest change in
// `local` into a visible one: a sheet of every body at several clocks, sizes and places.
TEST_F(TightQuads, BodiesStayTheSame) {
    constexpr float cell = 128;
    std::vector<Instance> sheet;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 11; ++column) {
            const float half = row == 1 ? 37.0f : cell / 2 - 4;
            sheet.push_back(sprite(
                SpriteKind::Body, {cell * (static_cast<float>(column) + 0.5f), cell * (static_cast<float>(row) + 0.5f)},
                {half, half}, {0.85f, 0.9f, 1, 1}, {0.6f, 0.8f, 0.7f * static_cast<float>(row % 2), 1 / half},
                {0, static_cast<float>(column % 10), 0.37f + 0.1f * static_cast<float>(column / 10),
                 2.0f + 7.0f * static_cast<float>(row)}));
        }
    expect_same_picture(11 * static_cast<uint32_t>(cell), 3 * static_cast<uint32_t>(cell), sheet, "bodies");
}

}  // namespace
