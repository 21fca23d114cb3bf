/*
 * Simulates a drifting night sky in points and turns it into pixel sprites. The constructor fixes
 * the moon's place and the first streak's time; advance() lays out stars and drifters whenever the
 * size changes, then moves everything by one clamped step. instances_into() only reads that state
 * and appends from back to front: low light, stars, streak, moon, drifters. All randomness comes
 * from the sky's own generator, so the order and number of draws decide how a seed looks, and a
 * change of size uses up draws too.
 */
#include "sky.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "step.h"

namespace {

constexpr double two_pi = 6.283185307179586;
constexpr float pi_f = 3.1415927f;

// Sort key under the IEEE total order.
uint32_t total_order_key(float x) {
    // Positive floats get the top bit set and negative ones are inverted, so plain unsigned
    // comparison sorts them: -1 becomes 0x407FFFFF, below 1 at 0xBF800000.
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

float unit(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

}  // namespace

Sky::Sky(uint64_t seed, const SkyLook& look)
    : looks(look.looks),
      moon_tint(look.moon_tint),
      low_light(look.low_light),
      star_fade(look.star_fade),
      speed(look.speed),
      streaks(look.streaks) {
    rng.state = seed ^ 0x51CA5EEDull;
    // Separate declarators run left to right, which fixes the order of the draws. Inside one
    // expression the compiler could choose it.
    const double u1 = rng.uniform(), u2 = rng.uniform(), u3 = rng.uniform(), u4 = rng.uniform();
    // The moon sits in the left or the right third, high up.
    moon_at = {static_cast<float>((u1 < 0.5 ? 0.66 : 0.2) + 0.14 * u2), static_cast<float>(0.22 + 0.1 * u3)};
    // The first streak is due 6 to 14 s into the clock.
    next_streak = 6 + 8 * u4;
}

// Replaces all stars and drifters, going on from the generator's present state, so returning to an
// earlier size doesn't bring back the earlier layout. The clock, the moon and a running streak are
// kept.
void Sky::place(float w, float h) {
    extent = {w, h};
    // A display too large for 2500 stars gets larger stars instead of more.
    const double area = static_cast<double>(w) * static_cast<double>(h) / 1400;
    // Limited before the cast, as converting a double too large for the integer is undefined. A
    // NaN area fails the comparison and gives 0.
    const uint64_t n = area >= 1 ? static_cast<uint64_t>(std::min(area, 1e18)) : 0;
    const uint64_t count = std::min<uint64_t>(n, 2500);
    // An area worth 10000 stars gets 2500 at sqrt(4) = 2 times the size. Up to 2500 the factor is
    // 1, and the inner max calls avoid 0 / 0.
    const float spread = static_cast<float>(
        std::sqrt(static_cast<double>(std::max<uint64_t>(n, 1)) / static_cast<double>(std::max<uint64_t>(count, 1))));

    std::vector<Star> placed;
    placed.reserve(count);
    for (uint64_t k = 0; k < count; ++k) {
        // Ten draws per star whichever branch follows, so one star's class doesn't shift the
        // numbers of the next.
        double u[10];
        for (double& x : u)
            x = rng.uniform();
        Star star;
        double base_size, base_brightness;
        if (u[0] < 0.12) {
            base_size = 5 + 3 * u[1];
            base_brightness = 0.7 + (1 - 0.7) * u[3];
            star.size_class = 2;
        } else {
            base_size = 2 + 2.5 * u[1];
            base_brightness = 0.25 + 0.35 * u[3];
            // The class depends on the size before spread, so a huge display doesn't promote small
            // stars.
            star.size_class = static_cast<float>(base_size) > 3.4f ? 1 : 0;
        }
        const float q = static_cast<float>(0.25 * u[2]);
        star.color = {static_cast<float>(1 - 0.3 * q), static_cast<float>(1 - 0.15 * q), 1};
        star.pos = {static_cast<float>(w * u[4]), static_cast<float>(h * u[5])};
        star.size = static_cast<float>(spread * base_size);
        star.brightness = static_cast<float>(0.6 * base_brightness);
        star.rate = static_cast<float>(1.6 + 2.9 * u[6]);
        star.twinkle_phase = static_cast<float>(two_pi * u[7]);
        star.depth = static_cast<float>(0.25 + 0.35 * u[8]);
        // Larger classes move faster, which gives depth. Each star varies by 10 %: class 2 gets
        // 7.2 to 8.8.
        const double class_speed = star.size_class == 2 ? 8 : star.size_class == 1 ? 4.5 : 2.5;
        star.speed = static_cast<float>(class_speed * (0.9 + (1.1 - 0.9) * u[9]));
        placed.push_back(star);
    }
    stars = std::move(placed);

    // Six drifters spread evenly from 200 points left of the screen to 200 points right of it.
    drifters.clear();
    if (!looks.empty()) {
        for (size_t i = 0; i < 6; ++i) {
            const uint64_t b = rng.draw() & 1u;
            Drifter d;
            d.look = looks[(7 * i + b) % looks.size()];
            d.near = static_cast<float>(0.45 + 0.55 * rng.uniform());
            // Each drifter keeps to the middle 80 % of its own sixth. For w = 1400 a sixth is 300
            // points, so the first lands between -170 and 70 and neighbours are at least 60 apart.
            d.x = static_cast<float>((w + 400.0) * (static_cast<double>(i) + 0.1 + 0.8 * rng.uniform()) / 6 - 200);
            d.seed = static_cast<float>(rng.uniform());
            d.y = static_cast<float>(h * (0.15 + 0.7 * rng.uniform()));
            d.phase = static_cast<float>(two_pi * rng.uniform());
            drifters.push_back(d);
        }
    }
    // Indices sorted by near, so the nearest drifter is drawn last and on top. One sort per
    // placement is enough because advance() never changes near.
    order.resize(drifters.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return total_order_key(drifters[a].near) < total_order_key(drifters[b].near);
    });
}

void Sky::advance(double dt, float w, float h) {
    if (Vec2{w, h} != extent) place(w, h);

    const double step = clamp_step(dt);
    clock += step;
    const float step_f = static_cast<float>(step);

    // Stars leave on the right and come back on the left.
    for (Star& star : stars) {
        star.pos.x += speed * star.speed * step_f;
        // Subtracting the full span keeps the overshoot and so the spacing: with w = 1000, a star
        // at 1009 returns at -7.
        if (star.pos.x > w + 8) star.pos.x -= w + 16;
    }

    for (Drifter& d : drifters) {
        d.x += d.near * 26 * speed / 3 * step_f;
        // Both ends of this jump lie where the fade in instances_into() is 0, so it can't be seen.
        // Look, near and phase stay; only height and seed are new.
        if (d.x > w + 220) {
            d.x = -220;
            d.y = static_cast<float>(h * (0.15 + 0.7 * rng.uniform()));
            d.seed = static_cast<float>(rng.uniform());
        }
    }

    // Ageing comes before creation, so a new streak is first drawn at age 0.
    if (streak) {
        streak->age += step_f;
        if (streak->age >= streak->life) streak.reset();
    }
    if (streaks && !streak && clock >= next_streak) {
        double u[5];
        for (double& x : u)
            x = rng.uniform();
        // The next one is due 18 to 40 s after this one starts, far longer than its life of 2.4 s.
        next_streak = clock + 18 + 22 * u[0];
        // Down to the left or to the right, 14 to 29 degrees below the horizontal.
        const float a = static_cast<float>(0.25 + 0.25 * u[2]);
        Streak s;
        // The sine is positive and y grows downwards, so both directions fall.
        s.dir = {u[1] < 0.5 ? -std::cos(a) : std::cos(a), std::sin(a)};
        s.pos = {static_cast<float>(w * (0.2 + (0.8 - 0.2) * u[3])), static_cast<float>(h * (0.05 + 0.3 * u[4]))};
        s.age = 0;
        s.life = 2.4f;
        streak = s;
    }
}

std::vector<Instance> Sky::instances(float scale) const {
    std::vector<Instance> out;
    instances_into(out, scale);
    return out;
}

void Sky::instances_into(std::vector<Instance>& out, float scale) const {
    out.clear();
    const float w = extent.x, h = extent.y;
    // Nothing to draw on before the first placement, or on a drawable with no area.
    if (!(w > 0) || !(h > 0)) return;
    // Beyond the stars there are at most ten sprites: low light, streak, two for the moon and six
    // drifters.
    out.reserve(stars.size() + 16);
    const double t = clock;
    const float t32 = static_cast<float>(t);
    // Wrapped to an hour while still a double; a float below 3600 resolves about a quarter of a
    // millisecond, but a long-running clock would grow coarser.
    const float clock_w = static_cast<float>(std::fmod(t, 3600));
    // Clamped, so the sky holds its final look once the evening is over.
    const float f = static_cast<float>(std::min(std::max(t / evening, 0.0), 1.0));
    const float sm = f * f * (3 - 2 * f);  // the evening's progress, eased

    if (low_light) {
        const float a = 0.55f * (low_light->alpha[0] + (low_light->alpha[1] - low_light->alpha[0]) * sm);
        out.push_back({{0.5f * w * scale, (0.78f + 0.08f * sm) * h * scale},
                       {0.62f * w * scale, 0.42f * h * scale},
                       {low_light->color.r, low_light->color.g, low_light->color.b, a},
                       {},
                       {code(SpriteKind::LowLight), 0, 0, 0}});
    }

    const float vis = star_fade[0] + (star_fade[1] - star_fade[0]) * sm;
    if (vis > 0.01f) {
        for (const Star& star : stars) {
            // Swings between depth and 1 with a period of twice rate, 3.2 to 9 s.
            const float tw =
                star.depth + (1 - star.depth) * (0.5f + 0.5f * std::cos(t32 / star.rate * pi_f + star.twinkle_phase));
            float a = vis * star.brightness * tw;
            // vis counts twice here: at 0.5 these stars reach a quarter of their brightness, the
            // others half.
            if (star.size_class == 0) a *= vis;  // the faintest stars come out last
            out.push_back({{star.pos.x * scale, star.pos.y * scale},
                           {star.size * scale, star.size * scale},
                           {star.color.r, star.color.g, star.color.b, a},
                           {},
                           {code(SpriteKind::SoftLight), 0, 0, 0}});
        }
    }

    if (streak) {
        // In over the first sixth of its life, out over the last third; 260 points a second.
        const float k = streak->age / streak->life;
        // With a life of 2.4 s it reaches 0.8 at 0.4 s and starts to fade at 1.6 s.
        const float a = 0.8f * std::min(6 * k, 1.0f) * std::min(3 * (1 - k), 1.0f);
        const Vec2 head{streak->pos.x + streak->dir.x * 260 * streak->age,
                        streak->pos.y + streak->dir.y * 260 * streak->age};
        const Vec2 tail{head.x - streak->dir.x * 140, head.y - streak->dir.y * 140};
        const Vec2 pa{tail.x * scale, tail.y * scale}, pb{head.x * scale, head.y * scale};
        const Vec2 c{(pa.x + pb.x) / 2, (pa.y + pb.y) / 2};
        // The quad is the segment's bounding box widened by 1.2 points and 1.5 pixels, so a nearly
        // flat streak still has room for its thickness. The ends are passed relative to the
        // centre.
        out.push_back(
            {c,
             {std::abs(pb.x - pa.x) / 2 + 1.2f * scale + 1.5f, std::abs(pb.y - pa.y) / 2 + 1.2f * scale + 1.5f},
             {0.92f, 0.95f, 1, a},
             {pa.x - c.x, pa.y - c.y, pb.x - c.x, pb.y - c.y},
             {code(SpriteKind::Hairline), 1.2f * scale, 1, 0}});
    }

    if (moon_tint) {
        const float R = 0.13f * std::min(w, h);
        const Vec2 c{moon_at.x * w * scale, moon_at.y * h * scale};
        const Rgb tint = *moon_tint;
        const float glow = 2 * R * (1 + 0.04f * std::sin(0.35f * t32)) * scale;  // breathes by 4 %
        // The glow goes in before the disc so that the disc covers it. For a shorter side of 800
        // points, R is 104, the glow reaches about 208 and the disc 52.
        out.push_back({c,
                       {glow, glow},
                       {0.92f * tint.r, 0.92f * tint.g, 0.92f * tint.b, 0.3f},
                       {},
                       {code(SpriteKind::SoftLight), 0, 0, 0}});
        const float radius = 0.5f * R * scale;
        // One extra pixel around the disc leaves room for its edge. The first parameter is 1.5
        // pixels as a fraction of the radius: 0.03 at a radius of 50. The max keeps a tiny moon
        // from dividing by almost nothing.
        out.push_back({c,
                       {radius + 1, radius + 1},
                       {tint.r, tint.g, tint.b, 0.95f},
                       {1.5f * 2 / std::max(R * scale, 1.0f), clock_w, radius, 0},
                       {code(SpriteKind::Moon), 0, 0, 0}});
    }

    const float m = std::min(w, h);
    for (size_t i : order) {
        const Drifter& d = drifters[i];
        // Fades in over 260 points after entering 200 points left of the screen, and out likewise.
        const float fade = unit((d.x + 200) / 260) * unit((w + 200 - d.x) / 260);
        const float a = (0.35f + 0.6f * d.near) * fade;
        if (a <= 0.01f) continue;
        // The diameter follows the shorter side of the screen, from about 12 % for the farthest
        // drifters to 19 % for the nearest.
        const float D = (0.07f + 0.12f * d.near) * m;
        // The last parameter is one pixel as a fraction of the half size, 0.02 for a body 100
        // pixels wide. Looks above 8 are all passed as 9.
        out.push_back({{d.x * scale, (d.y + 10 * std::sin(0.21f * t32 + d.phase)) * scale},
                       {D / 2 * scale, D / 2 * scale},
                       {0.82f, 0.88f, 1, a},
                       {0, 0, 0, 2 / std::max(D * scale, 1.0f)},
                       {code(SpriteKind::Body), d.look <= 8 ? d.look : 9.0f, d.seed, clock_w}});
    }
}

// In points, from the same product as instances_into() but without scale; empty for a look without
// a moon.
std::optional<Vec2> Sky::moon_center() const {
    if (!moon_tint) return std::nullopt;
    return Vec2{moon_at.x * extent.x, moon_at.y * extent.y};
}
