#include "wall.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "step.h"

namespace {

constexpr float two_pi_f = 6.2831855f;
constexpr double two_pi = 6.283185307179586;

// Levels the board asks for, held to 0..1; a level that is not a number is dark.
float unit(float x) { return x > 0 ? std::min(x, 1.0f) : 0.0f; }

// How far the periodic motions reach; solids move half as much as dots in breath and less in throb.
struct Reach {
    float breathe, throb;
};
constexpr Reach dot_reach{-0.07f, 0.13f};
constexpr Reach lit_reach{-0.035f, 0.1f};

struct Pose {
    Vec2 offset;
    float scale = 1;
};

// Codes 1, 2, 4 and 5, shared by dots and lits; other codes leave them in place at full size.
Pose sway(const Motion& m, float phase, float t, Reach reach, SplitMix64& rng) {
    const float amount = m.amount();
    switch (m.code) {
        case Motion::breathe:
            return {{}, 1.0f + (reach.breathe * amount) * (std::sin(t * 1.5f + phase) + 1.0f)};
        case Motion::shiver: {
            const double ux = rng.uniform();
            const double uy = rng.uniform();
            return {
                {static_cast<float>((2 * ux - 1) * 0.06 * amount), static_cast<float>((2 * uy - 1) * 0.06 * amount)},
                1};
        }
        case Motion::throb:
            return {{}, 1.0f + reach.throb * amount * std::sin(t * two_pi_f * 1.85f + phase)};
        case Motion::circle:
            return {{0.11f * amount * std::cos(t * 2.2f + phase), -0.11f * amount * std::sin(t * 2.2f + phase)}, 1};
        default:
            return {};
    }
}

// A flickering dot or lit draws a new gain at random moments 0.06 s to 0.30 s apart: full, or a
// dip by 35 % to 80 % of the amount. Only the draws that are reached are made.
void flicker(SplitMix64& rng, double clock, float amount, double& next_flicker, float& gain) {
    if (clock < next_flicker) return;
    next_flicker = clock + (rng.uniform() * 0.24 + 0.06);
    if (rng.uniform() >= 0.45) {
        gain = 1;
        return;
    }
    const double u = rng.uniform();
    gain = 1.0f - amount * static_cast<float>(0.35 + (0.8 - 0.35) * u);
}

// A dot asked for a new colour while it fades keeps the old one until it has (nearly) faded.
void hand_over(Dot& dot, float L, Rgb C) {
    const auto finish = [&] {
        if (L >= dot.level || dot.level - L < 0.03f) {
            dot.color = *dot.pending;
            dot.pending.reset();
        }
    };
    if (C == dot.color) {
        dot.pending.reset();
    } else if (dot.pending && *dot.pending == C) {
        finish();
    } else if (L < dot.level - 0.05f) {
        dot.pending = C;
        finish();
    } else {
        dot.color = C;
        dot.pending.reset();
    }
}

void update_dot(Dot& dot, const Cell& cell, double step, double clock, SplitMix64& rng) {
    const float L = unit(cell.level);
    hand_over(dot, L, cell.color);
    const Motion& m = cell.motion;

    if (m.code == Motion::place) {
        // A placed dot shows its cell's level at once, at its given size and place.
        dot.level = L;
        dot.held_offset = dot.offset = {m.p1, m.p2};
        dot.held_scale = dot.scale = std::isnan(m.p0) ? 0.02f : std::max(m.p0, 0.02f);
        dot.gain = 1;
        return;
    }
    if (m.code == Motion::still && dot.held_scale != 1) {
        // Released from a place: back in its own spot at full size, with no fade.
        dot.level = L;
        dot.held_offset = dot.offset = {};
        dot.held_scale = dot.scale = 1;
        dot.gain = 1;
        return;
    }

    if (std::abs(L - dot.level) > 0.001f) {
        const double tau = L > dot.level ? 0.035 : 0.16;  // light up quickly, fade slowly
        dot.level += (L - dot.level) * static_cast<float>(1 - std::exp(-step / tau));
    }

    const float t = static_cast<float>(clock);
    switch (m.code) {
        case Motion::flicker:
            flicker(rng, clock, m.amount(), dot.next_flicker, dot.gain);
            dot.offset = {};
            dot.scale = 1;
            break;
        case Motion::shift:
            dot.held_offset = dot.offset = {m.p0, m.p1};
            dot.held_scale = dot.scale = 1;
            dot.gain = 1;
            break;
        case Motion::breathe:
        case Motion::shiver:
        case Motion::throb:
        case Motion::circle: {
            const Pose pose = sway(m, dot.phase, t, dot_reach, rng);
            dot.offset = pose.offset;
            dot.scale = pose.scale;
            dot.gain = 1;
            break;
        }
        default:
            // Still (and any code the board does not use): a dot that was shifted fades out where
            // it was, and only then goes back.
            if (dot.held_offset != Vec2{} && dot.level > 0.02f) {
                dot.offset = dot.held_offset;
                dot.scale = dot.held_scale;
            } else {
                dot.held_offset = dot.offset = {};
                dot.held_scale = dot.scale = 1;
            }
            dot.gain = 1;
            break;
    }
}

void copy_solid(Lit& lit, const Solid& solid) {
    lit.cells.assign(solid.cells.begin(), solid.cells.end());
    lit.motion = solid.motion;
    lit.id = solid.id;
    lit.shift = solid.shift;
    lit.seed = solid.seed;
    lit.size = solid.size;
    lit.target = solid.level;
    lit.color = solid.color;
    lit.body = solid.body;
}

void update_lit(Lit& lit, float k, double clock, SplitMix64& rng) {
    const float target = lit.seen ? lit.target : 0.0f;
    lit.level += (target - lit.level) * k;
    const Motion& m = lit.motion;
    if (m.code == Motion::flicker) {
        flicker(rng, clock, m.amount(), lit.next_flicker, lit.gain);
        lit.drift = {};
        lit.scale = 1;
        return;
    }
    const Pose pose = sway(m, lit.phase, static_cast<float>(clock), lit_reach, rng);
    lit.drift = pose.offset;
    lit.scale = pose.scale;
    lit.gain = 1;
}

}  // namespace

Wall::Wall(uint64_t seed, float dot_shade) {
    const uint64_t s = seed ^ 0x5DEECE66D1CE4E5Bull;
    rng.state = s;
    glow_phase = {two_pi * static_cast<double>(s & 0xFFF) / 4096,
                  two_pi * static_cast<double>((s >> 12) & 0xFFF) / 4096};
    unlit_alpha = dot_shade * 0.08f;
}

void Wall::update(const Board& field, double dt) {
    const double step = clamp_step(dt);
    clock += step;

    // A new grid gets fresh dots that show their cells at once: nothing fades across a resize.
    if (field.cols != cols || field.rows != rows || dots.size() != cols * rows) {
        cols = field.cols;
        rows = field.rows;
        dots.assign(cols * rows, Dot{});
        for (size_t i = 0; i < dots.size(); ++i) {
            Dot& dot = dots[i];
            if (i < field.cells.size()) {
                dot.level = unit(field.cells[i].level);
                dot.color = field.cells[i].color;
            } else {
                dot.color = {0.02f, 0.02f, 0.027f};
            }
            dot.phase = static_cast<float>((i * uint64_t{7919}) % 997) / 997.0f * two_pi_f;
        }
    }

    const size_t painted = std::min(dots.size(), field.cells.size());
    for (size_t i = 0; i < painted; ++i)
        update_dot(dots[i], field.cells[i], step, clock, rng);

    // Every solid is mirrored by a lit that fades in when it first shows and out after it goes.
    for (auto& entry : lits)
        entry.second.seen = false;
    for (const Solid& solid : field.solids) {
        auto found = lits.find(solid.id);
        if (found == lits.end()) {
            Lit lit;
            copy_solid(lit, solid);
            lit.phase = std::fmod(solid.seed * 997.0f, two_pi_f);
            found = lits.emplace(solid.id, std::move(lit)).first;
        } else {
            copy_solid(found->second, solid);
        }
        found->second.seen = true;
    }
    const float k = static_cast<float>(1 - std::exp(-step / 0.45));
    for (auto& entry : lits)
        update_lit(entry.second, k, clock, rng);
    for (auto it = lits.begin(); it != lits.end();) {
        it = !it->second.seen && it->second.level <= 0.01f ? lits.erase(it) : std::next(it);
    }
}

namespace {

constexpr Vec4 kind_of(SpriteKind k, float y = 0, float z = 0, float w = 0) { return {code(k), y, z, w}; }

Vec4 rgba(Rgb c, float a) { return {c.r, c.g, c.b, a}; }

// Sort key under the IEEE total order: the float's bits with negative values turned around,
// made unsigned so that it compares as the float would.
uint32_t total_order_key(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits & 0x80000000u ? ~bits : bits | 0x80000000u;
}

}  // namespace

std::vector<Instance> Wall::instances(const Board& field, Rgb glow, std::vector<Instance> sky, bool dots_on, float w,
                                      float h, float scale) const {
    std::vector<Instance> out;
    out.reserve(capacity_for(sky.size()));
    append_instances(out, field, glow, sky, dots_on, w, h, scale);
    return out;
}

void Wall::append_instances(std::vector<Instance>& out, const Board& field, Rgb glow, const std::vector<Instance>& sky,
                            bool dots_on, float w, float h, float scale) const {
    const double t = clock;

    // The backdrop glow wanders over the middle of the screen, 173 s across and 127 s down.
    {
        const float sx = static_cast<float>(std::sin(two_pi * t / 173 + glow_phase[0]));
        const float sy = static_cast<float>(std::sin(two_pi * t / 127 + glow_phase[1]));
        const Vec2 c{(w / 2) * (1 + 0.72f * sx) * scale, (h / 2) * (1 + 0.6f * sy) * scale};
        out.push_back(
            {c, {460 * scale, 460 * scale}, rgba(glow, 0.14f), {460 * scale, 0, 0, 0}, kind_of(SpriteKind::Backdrop)});
    }
    out.insert(out.end(), sky.begin(), sky.end());

    if (!dots_on || cols == 0 || rows == 0 || dots.size() != cols * rows) return;

    const Geometry grid = Geometry::with_grid(w, h, cols, rows);
    const float p = grid.pitch;
    const auto drawn = [&](size_t i) {
        const Vec2 c = grid.center(i);
        return Vec2{(c.x + dots[i].offset.x * p) * scale, (c.y + dots[i].offset.y * p) * scale};
    };
    const auto lit_up = [](const Dot& d) { return d.level * d.gain > 0.04f; };
    const auto body = [&](size_t i) {
        const Dot& d = dots[i];
        const float side = 0.4f * p * d.scale * scale;
        const float a = unlit_alpha + (1 - unlit_alpha) * std::min(d.level * d.gain, 1.0f);
        out.push_back({drawn(i),
                       {side + 1, side + 1},
                       rgba(d.color, a),
                       {side, 0.2f * p * d.scale * scale, 0, 0},
                       kind_of(SpriteKind::DotBody)});
    };
    const auto highlight = [&](size_t i) {
        const Dot& d = dots[i];
        const float side = 0.4f * p * d.scale * scale;
        out.push_back({drawn(i),
                       {side + 1, side + 1},
                       {1, 1, 1, std::min(d.level * d.gain, 1.0f)},
                       {side, 0.2f * p * d.scale * scale, 0, 0},
                       kind_of(SpriteKind::Highlight)});
    };

    for (size_t i = 0; i < dots.size(); ++i) {
        const Dot& d = dots[i];
        if (!lit_up(d)) continue;
        const float reach = 1.54f * p * d.scale * scale;
        out.push_back({drawn(i),
                       {reach, reach},
                       rgba(d.color, 0.85f * d.level * d.gain),
                       {0.4f * p * d.scale * scale, 0.38f * p * d.scale * scale, 0, 0},
                       kind_of(SpriteKind::Halo)});
    }
    for (size_t i = 0; i < dots.size(); ++i) {
        if (dots[i].scale <= 1.05f) body(i);
    }
    for (size_t i = 0; i < dots.size(); ++i) {
        if (dots[i].scale <= 1.05f && lit_up(dots[i])) highlight(i);
    }

    // Enlarged dots go on top, smallest first. Keys pair the scale with the index, so an
    // ordinary sort keeps equal scales in index order, as a stable sort would.
    std::vector<uint64_t>& enlarged = scratch_.enlarged;
    enlarged.clear();
    for (size_t i = 0; i < dots.size(); ++i) {
        if (dots[i].scale > 1.05f) enlarged.push_back(uint64_t{total_order_key(dots[i].scale)} << 32 | i);
    }
    std::sort(enlarged.begin(), enlarged.end());
    for (uint64_t key : enlarged) {
        const size_t i = key & 0xFFFFFFFFu;
        body(i);
        if (lit_up(dots[i])) highlight(i);
    }

    // Bodies of the solids, in id order.
    const float clock_w = static_cast<float>(std::fmod(t, 3600));
    for (const auto& entry : lits) {
        const Lit& lit = entry.second;
        if (!(lit.level * lit.gain > 0.01f) || lit.cells.empty()) continue;
        size_t col_min = SIZE_MAX, col_max = 0, row_min = SIZE_MAX, row_max = 0;
        for (uint32_t cell : lit.cells) {
            col_min = std::min<size_t>(col_min, cell % cols);
            col_max = std::max<size_t>(col_max, cell % cols);
            row_min = std::min<size_t>(row_min, cell / cols);
            row_max = std::max<size_t>(row_max, cell / cols);
        }
        const float span = static_cast<float>(std::max(col_max - col_min, row_max - row_min) + 1);
        const float size = span <= 3 ? span : 3 + 0.4f * (span - 3);
        const Vec2 c{
            grid.origin.x + (static_cast<float>(col_min + col_max) / 2 + 0.5f + lit.shift.x + lit.drift.x) * p,
            grid.origin.y + (static_cast<float>(row_min + row_max) / 2 + 0.5f + lit.shift.y + lit.drift.y) * p};
        const float D = size * 1.35f * lit.size * p * lit.scale;
        const float a = lit.gain * (0.6f + 0.4f * std::min(lit.level, 1.0f)) *
                        std::min(lit.level / std::max(lit.target, 0.05f), 1.0f);
        Vec4 params{0, 0, 0, 2 / std::max(D * scale, 1.0f)};
        if (moon) {
            // Silvered on the side toward the moon; y turned upward for the body's own frame.
            const Vec2 v{moon->x - c.x, c.y - moon->y};
            const float d = std::max(std::hypot(v.x, v.y), 1.0f);
            params.x = v.x / d;
            params.y = v.y / d;
            params.z = 0.7f;
        }
        out.push_back({{c.x * scale, c.y * scale},
                       {D / 2 * scale, D / 2 * scale},
                       rgba(lit.color, a),
                       params,
                       kind_of(SpriteKind::Body, lit.body <= 8 ? lit.body : 9.0f, lit.seed, clock_w)});
    }

    if (field.frames.empty()) return;

    // Frames: corner brackets that breathe in and out, and for linked frames hairlines between
    // their cells along a minimum spanning tree.
    const float s = std::sin(2.4f * static_cast<float>(t));
    const float pad = std::min(0.1f * p, 10.0f) + std::min(0.05f * p, 2.5f) * s;
    const float bracket_alpha = 0.78f + 0.22f * s;
    const float line_alpha = 0.5f + 0.15f * s;
    const auto bar = [&](Rgb color, float xa, float ya, float xb, float yb) {
        out.push_back({{(xa + xb) / 2 * scale, (ya + yb) / 2 * scale},
                       {((xb - xa) / 2 + 1) * scale, ((yb - ya) / 2 + 1) * scale},
                       rgba(color, bracket_alpha),
                       {},
                       kind_of(SpriteKind::Plain)});
    };

    for (const Frame& frame : field.frames) {
        std::vector<Vec2>& points = scratch_.points;
        points.clear();
        for (uint32_t cell : frame.cells) {
            if (cell < dots.size()) points.push_back(grid.center(cell));
        }
        if (points.empty()) continue;

        float min_x = points[0].x, min_y = points[0].y, max_x = min_x, max_y = min_y;
        for (Vec2 q : points) {
            min_x = std::min(min_x, q.x);
            min_y = std::min(min_y, q.y);
            max_x = std::max(max_x, q.x);
            max_y = std::max(max_y, q.y);
        }
        const float x0 = min_x - 0.4f * p - pad, y0 = min_y - 0.4f * p - pad;
        const float x1 = max_x + 0.4f * p + pad, y1 = max_y + 0.4f * p + pad;
        const float L = std::min({0.45f * p, (x1 - x0) / 3, (y1 - y0) / 3});
        bar(frame.color, x0, y0, x0 + L, y0);
        bar(frame.color, x0, y0, x0, y0 + L);
        bar(frame.color, x1 - L, y0, x1, y0);
        bar(frame.color, x1, y0, x1, y0 + L);
        bar(frame.color, x0, y1, x0 + L, y1);
        bar(frame.color, x0, y1 - L, x0, y1);
        bar(frame.color, x1 - L, y1, x1, y1);
        bar(frame.color, x1, y1 - L, x1, y1);

        if (!frame.linked || frame.cells.size() < 2) continue;
        // Prim's method grown from the first point; on a tie the first pair met wins, scanning
        // outside points in ascending order and tree points in the order they joined.
        std::vector<uint32_t>& tree = scratch_.tree;
        std::vector<uint8_t>& joined = scratch_.joined;
        tree.assign(1, 0);
        joined.assign(points.size(), 0);
        joined[0] = 1;
        while (tree.size() < points.size()) {
            size_t best_i = 0, best_j = 0;
            float best = INFINITY;
            for (size_t i = 0; i < points.size(); ++i) {
                if (joined[i]) continue;
                for (uint32_t j : tree) {
                    const float d = std::hypot(points[i].x - points[j].x, points[i].y - points[j].y);
                    if (d < best) {
                        best = d;
                        best_i = i;
                        best_j = j;
                    }
                }
            }
            joined[best_i] = 1;
            tree.push_back(static_cast<uint32_t>(best_i));

            // The line stops 0.6 p short of each dot's centre, outside the dot.
            const Vec2 pi = points[best_i], pj = points[best_j];
            const float len = std::max(std::hypot(pi.x - pj.x, pi.y - pj.y), 1.0f);
            const Vec2 u{(pi.x - pj.x) / len, (pi.y - pj.y) / len};
            const Vec2 a{(pj.x + 0.6f * p * u.x) * scale, (pj.y + 0.6f * p * u.y) * scale};
            const Vec2 b{(pi.x - 0.6f * p * u.x) * scale, (pi.y - 0.6f * p * u.y) * scale};
            const Vec2 c{(a.x + b.x) / 2, (a.y + b.y) / 2};
            out.push_back({c,
                           {std::abs(b.x - a.x) / 2 + scale + 1.5f, std::abs(b.y - a.y) / 2 + scale + 1.5f},
                           rgba(frame.color, line_alpha),
                           {a.x - c.x, a.y - c.y, b.x - c.x, b.y - c.y},
                           kind_of(SpriteKind::Hairline, scale)});
        }
    }
}
