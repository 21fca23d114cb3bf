// The body and moon looks evaluated on the CPU in single precision, written from their formulas
// (not from the shader), so that pixel tests can hold the GPU's pictures against them.
#pragma once

#include <algorithm>
#include <cmath>

#include "gpu_fixture.h"
#include "sprite.h"

namespace reference {

struct V2 {
    float x = 0, y = 0;
};
struct V3 {
    float x = 0, y = 0, z = 0;
};

inline V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
inline V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
inline V2 operator*(V2 a, float k) { return {a.x * k, a.y * k}; }
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, float k) { return {a.x * k, a.y * k, a.z * k}; }
inline V3 operator+(V3 a, float k) { return {a.x + k, a.y + k, a.z + k}; }
inline float dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
inline float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float length(V2 a) { return std::sqrt(dot(a, a)); }
inline float length(V3 a) { return std::sqrt(dot(a, a)); }
inline V2 normalize(V2 a) { return a * (1.0f / length(a)); }
inline V3 normalize(V3 a) { return a * (1.0f / length(a)); }
inline float fract(float x) { return x - std::floor(x); }
inline V3 fract(V3 a) { return {fract(a.x), fract(a.y), fract(a.z)}; }
inline V3 floor(V3 a) { return {std::floor(a.x), std::floor(a.y), std::floor(a.z)}; }
inline float mix(float a, float b, float k) { return a + (b - a) * k; }
inline float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

// Smoothstep whose edges may also come in falling order, which callers use for shapes that fade
// outward. ss(1.0, 0.7, 0.85) gives t = 0.5 and returns 0.5, while x at or below 0.7 returns 1.
// The edges must differ, since their difference is the divisor.
inline float ss(float a, float b, float x) {
    const float t = clamp01((x - a) / (b - a));
    return t * t * (3.0f - 2.0f * t);
}

// ---- Body helpers ----

inline float ink_line(float px, float d, float w) {
    // A line thinner than a pixel keeps a half-width of half a pixel and is dimmed instead, so it
    // doesn't break up. With px = 0.03125 and w = 0.012, c is 0.0072 against a half pixel of
    // 0.015625, so the ink is scaled by 0.46.
    const float c = 0.6f * w;
    const float e = std::max(c, 0.5f * px);
    return ss(e + px, e - px, std::fabs(d)) * std::min(1.0f, c / (0.5f * px));
}

// First-order signed distance to the ellipse with half-axes ax: the implicit value e - 1 divided
// by the length of its gradient. Negative inside. The 0.001 floors matter at the centre, where e
// and g are both 0: the result is -1000, far from the outline, instead of a division by zero. Both
// axes must be nonzero.
inline float ink_ellipse(V2 q, V2 ax) {
    const float e = length(V2{q.x / ax.x, q.y / ax.y});
    const float g = length(V2{q.x / (ax.x * ax.x), q.y / (ax.y * ax.y)}) / std::max(e, 0.001f);
    return (e - 1.0f) / std::max(g, 0.001f);
}

// Turns the sample point by a, so a shape tested against the result appears turned by -a.
inline V2 ink_turn(V2 q, float a) {
    return {q.x * std::cos(a) - q.y * std::sin(a), q.x * std::sin(a) + q.y * std::cos(a)};
}

inline float ink_disc(float px, V2 q, float r) { return ss(r + px, r - px, length(q)); }

// Applies the same roll and tilt that ink_torus gives its sample points. Directions passed through
// here can therefore be dotted with normals taken at a hit; the two must change together.
inline V3 ink_torus_dir(V3 v, float roll, float tilt) {
    const V2 r = ink_turn({v.x, v.y}, roll);
    return {r.x, r.y * std::cos(tilt) - v.z * std::sin(tilt), r.y * std::sin(tilt) + v.z * std::cos(tilt)};
}

// The point is in the torus's own frame, where the ring lies in the xz plane around the y axis.
// Cover is 0 for a miss, 1 for a hit and in between for a ray that passes just outside.
struct Hit {
    V3 at;
    float cover = 0;
};

inline Hit ink_torus(float px, V2 p, float R, float tube, float roll, float tilt) {
    const V2 pr = ink_turn(p, roll);
    // The ray starts at z = 1 and moves toward negative z. This needs R + tube below 1, so that
    // the start lies outside the torus; both callers stay under 0.72.
    float z = 1, dmin = 1;
    V3 at{};
    for (int i = 0; i < 40; ++i) {
        const V3 q{pr.x, pr.y * std::cos(tilt) - z * std::sin(tilt), pr.y * std::sin(tilt) + z * std::cos(tilt)};
        const float d = length(V2{length(V2{q.x, q.z}) - R, q.y}) - tube;
        // Remembering the closest approach gives a ray that misses narrowly a point to shade,
        // which is what softens the silhouette.
        if (d < dmin) dmin = d, at = q;
        if (d < 0.0004f) return {q, 1.0f};
        // The distance to the surface is the longest step that cannot jump through it.
        z = z - d;
        if (z < -1.0f) break;
    }
    // Cover falls from 1 at the surface to 0 at one and a half pixels away from it.
    return {at, ss(1.5f * px, 0.0f, dmin)};
}

inline float ink_grid(float px, V2 p, float r, float tilt, float yaw, float lons, float lats, float w) {
    const V2 s = p * (1.0f / r);
    // Outside the sphere there is no grid, and this also keeps the square root below from a
    // negative argument.
    if (dot(s, s) >= 1.0f) return 0.0f;
    float sum = 0;
    // The ray meets the sphere twice: the front sheet at +z is drawn strongly, the back one at -z
    // faintly, as if seen through the front.
    for (int side = 0; side < 2; ++side) {
        const float z = (side == 0 ? 1.0f : -1.0f) * std::sqrt(1.0f - dot(s, s));
        const float weight = side == 0 ? 0.9f : 0.28f;
        const float y1 = s.y * std::cos(tilt) + z * std::sin(tilt);
        const float z1 = -s.y * std::sin(tilt) + z * std::cos(tilt);
        const float lat = std::asin(std::clamp(y1, -1.0f, 1.0f));
        const float lon = std::atan2(z1, s.x) + yaw;
        // Adding 0.5 before fract and taking it off afterwards measures the distance to the
        // nearest whole number, so lines fall on multiples of the spacing. With 12 meridians they
        // are 0.5236 radians apart and the distance peaks at 0.262. The cosine turns longitude
        // into arc length, which shrinks toward the poles.
        const float d_lon = std::fabs(fract(lon * lons / 6.2831f + 0.5f) - 0.5f) * 6.2831f / lons * std::cos(lat);
        const float d_lat = std::fabs(fract(lat * lats / 3.1416f + 0.5f) - 0.5f) * 3.1416f / lats;
        // The grid is measured on a unit sphere, so the pixel size is divided by r to match.
        sum += weight * ink_line(px / r, std::min(d_lon, d_lat), w);
    }
    return sum;
}

// ---- The ten bodies ----

inline float orb(V2 p, float px, float seed, float t) {
    const float yaw = t * 6.2831f / 7.0f + seed * 6.2831f;
    const float tilt = 0.3f + 0.3f * std::sin(12.0f * seed);
    const float scan = 1.4f * t + 4.0f * seed;
    float ink = 0;
    for (int i = 0; i < 52; ++i) {
        const float fi = static_cast<float>(i);
        // Heights are evenly spaced, from 0.990 for the first dot to -0.990 for the last, and each
        // dot turns by the golden angle from the one before. Together they spread the 52 dots
        // evenly over the sphere.
        const float y = 1.0f - 2.0f * (fi + 0.5f) / 52.0f;
        const float r = std::sqrt(1.0f - y * y);
        const float a = 2.39996f * fi + yaw;
        const float x = r * std::cos(a), z = r * std::sin(a);
        const float y1 = y * std::cos(tilt) - z * std::sin(tilt);
        const float z2 = y * std::sin(tilt) + z * std::cos(tilt);
        const float near = (z2 + 1.0f) * 0.5f;
        // The clamp is needed because the even power would otherwise light the opposite side as
        // strongly: -1 to the 12th is 1.
        const float lit = std::pow(std::max(0.0f, std::cos(a - scan)), 12.0f) * near;
        const V2 at = V2{x, -y1} * 0.6f;
        const float d = length(p - at);
        const float size = 0.026f + 0.04f * near;
        ink += (0.16f + 0.55f * near + 0.9f * lit) * ink_disc(px, p - at, size) +
               0.2f * lit * std::exp(-d * d / (4.0f * size * size));
    }
    return ink;
}

inline float globe(V2 p, float px, float seed, float t) {
    const float tilt = 0.25f + 0.2f * std::sin(7.0f * seed) + 0.06f * std::sin(0.3f * t);
    return ink_grid(px, p, 0.74f, tilt, 0.35f * t + 6.2831f * seed, 12, 8, 0.021f) +
           0.5f * ink_line(px, length(p) - 0.74f, 0.012f);
}

inline float polar(V2 p, float px, float seed, float t) {
    // A tilt near 1.15 puts latitude 1.15 radians, about 66 degrees, at the disc's centre, so the
    // meridians are seen converging on a pole.
    const float tilt = 1.15f + 0.15f * std::sin(0.3f * t + 5.0f * seed);
    return 0.85f * ink_grid(px, p, 0.74f, tilt, 0.3f * t + 6.2831f * seed, 14, 7, 0.022f) +
           0.5f * ink_line(px, length(p) - 0.74f, 0.012f);
}

inline float orbit(V2 p, float px, float seed, float t) {
    const float lean = 0.42f + 0.12f * std::sin(0.35f * t + 6.0f * seed);
    float ink = 0;
    for (float f : {0.0f, 1.0f}) {
        const V2 q = ink_turn(p, 3.0f * seed + 0.3f * f + 0.08f * std::sin(0.4f * t + f));
        const V2 ax{0.74f - 0.04f * f, 0.74f * lean * (1.0f - 0.18f * f)};
        ink += 0.75f * ink_line(px, ink_ellipse(q, ax), 0.016f);
        const float m = t * (0.55f + 0.3f * f) + 7.0f * seed + 2.6f * f;
        // The bead sits on the ellipse in the same turned frame as q, and turning keeps lengths,
        // so length(q - at) is its true distance.
        const V2 at{std::cos(m) * ax.x, std::sin(m) * ax.y};
        // Sin(m) = -1 counts as nearest: the bead's radius is then 0.085 at full strength, against
        // 0.045 and 0.55 on the far side.
        const float near = 0.5f - 0.5f * std::sin(m);
        const float size = 0.045f + 0.04f * near;
        ink += ss(size + px, size - px, length(q - at)) * (0.55f + 0.45f * near);
    }
    return ink;
}

// The normal points from the nearest point of the ring's centre circle to the surface point. It is
// undefined on the y axis, where x and z are both 0; the tori used here keep their surface at
// least 0.27 from it.
inline V3 torus_normal(V3 at, float R) {
    const V2 ring = normalize(V2{at.x, at.z}) * R;
    return normalize(at - V3{ring.x, 0, ring.y});
}

inline float ring(V2 p, float px, float seed, float t) {
    const float R = 0.47f, tube = 0.2f;
    // No orientation reaches beyond R + tube = 0.67, so pixels past that and a small margin skip
    // the march.
    if (!(length(p) < R + tube + 0.03f)) return 0;
    const float roll = 6.2831f * seed + 0.12f * std::sin(0.21f * t);
    const float tilt = 0.9f + 0.2f * std::sin(0.27f * t + 4.0f * seed);
    const Hit hit = ink_torus(px, p, R, tube, roll, tilt);
    if (!(hit.cover > 0)) return 0;
    const V3 at = hit.at;
    const V3 n = torus_normal(at, R);
    const V3 view = ink_torus_dir({0, 0, 1}, roll, tilt);
    const V3 light = ink_torus_dir(normalize(V3{-0.5f, 0.6f, 0.8f}), roll, tilt);
    const float diff = std::max(dot(n, light), 0.0f);
    const float facing = std::max(dot(n, view), 0.15f);
    const float u = std::atan2(at.z, at.x) + 0.18f * t;
    const float v = std::atan2(at.y, length(V2{at.x, at.z}) - R) - 0.3f * t;
    const float wide = length(V2{at.x, at.z});
    // Angle times the distance from the axis gives arc length, so lines keep their width on the
    // inner and outer side of the ring. The count of 32, like the 8 below, must be whole or the
    // pattern breaks where atan2 wraps.
    const float du = std::fabs(fract(u * 32.0f / 6.2831f + 0.5f) - 0.5f) * 6.2831f / 32.0f * wide;
    const float dv = std::fabs(fract(v * 8.0f / 6.2831f + 0.5f) - 0.5f) * 6.2831f / 8.0f * tube;
    // Surface turned away from the viewer looks foreshortened, so distances shrink with facing,
    // whose floor keeps them from collapsing at the silhouette. Taking the larger of the two line
    // sets keeps crossings from brightening.
    const float lines =
        std::max(ink_line(px, du * std::sqrt(facing), 0.011f), 0.55f * ink_line(px, dv * std::sqrt(facing), 0.01f));
    return hit.cover * (lines * (0.4f + 0.6f * diff) + 0.1f * diff);
}

inline float veil(V2 p, float px, float seed, float t) {
    float ink = 0;
    for (int i = 0; i < 14; ++i) {
        const float fi = static_cast<float>(i);
        const float al = 2.4f * fi + 0.21f * t + 6.0f * seed;
        const float be = 1.3f * fi + 0.13f * t;
        const V3 n{std::cos(al) * std::sin(be), std::sin(al) * std::sin(be), std::cos(be)};
        const V2 c = V2{std::sin(3.0f * fi + 0.4f * t), std::cos(2.0f * fi + 0.33f * t)} * 0.06f;
        // A circle with normal n projects to an ellipse whose short axis lies along n's xy
        // direction. Turning by minus that angle brings it onto x, where its half-length is 0.64
        // times |n.z|; the added 0.02 keeps an edge-on circle from having a zero axis.
        const V2 q = ink_turn(p - c, -std::atan2(n.y, n.x));
        const V2 ax{0.64f * std::fabs(n.z) + 0.02f, 0.64f};
        ink += 0.22f * ink_line(px, ink_ellipse(q, ax), 0.012f);
    }
    return ink;
}

inline float twist(V2 p, float px, float seed, float t) {
    const V2 q = ink_turn(p, 3.0f * seed + 0.2f * std::sin(0.2f * t));
    float ink = 0;
    for (int i = 0; i < 16; ++i) {
        const float f = static_cast<float>(i) / 16.0f;
        // The width follows |cos|, which repeats every half turn, so spreading 16 phases over
        // 3.1416 covers each width once without doubling.
        const float al = 3.1416f * f + 0.3f * t + 4.0f * seed;
        const V2 qq = ink_turn(q, 0.7f * f);
        const V2 ax{0.68f * std::fabs(std::cos(al)) + 0.015f, 0.68f};
        ink += 0.3f * ink_line(px, ink_ellipse(qq, ax), 0.011f);
    }
    return ink;
}

inline float helix(V2 p, float px, float seed, float t) {
    const V2 s = p * (1.0f / 0.73f);
    const float rr = dot(s, s);
    if (!(rr < 1.0f)) return 0;
    const float z = std::sqrt(1.0f - rr);
    const float tilt = 0.35f + 0.2f * std::sin(9.0f * seed);
    const float y1 = s.y * std::cos(tilt) + z * std::sin(tilt);
    const float z1 = -s.y * std::sin(tilt) + z * std::cos(tilt);
    const float lat = std::asin(std::clamp(y1, -1.0f, 1.0f));
    const float lon = std::atan2(z1, s.x) + 0.4f * t + 6.2831f * seed;
    // Nine stripes per turn: when longitude wraps by a full turn the value moves by 9 whole
    // periods and fract hides the seam.
    const float band = fract((lon + 1.7f * lat) * 9.0f / 6.2831f);
    // The softness of a stripe's edge, in stripe periods, grows with the pixel size and as the
    // sphere turns away. The 0.25 floor limits it near the rim.
    const float e = std::max(18.0f * px / (6.2831f * 0.73f * std::max(z, 0.25f)), 0.008f);
    const float stripe = ss(0.25f - e, 0.25f + e, std::fabs(band - 0.5f));
    return stripe * (0.5f + 0.5f * z) * ss(1.0f, 1.0f - 3.0f * px, rr);
}

inline float candy(V2 p, float px, float seed, float t) {
    const float R = 0.5f;
    if (!(length(p) < R + 0.245f)) return 0;
    const float roll = 6.2831f * seed + 0.15f * std::sin(0.23f * t);
    const float tilt = 0.95f + 0.16f * std::sin(0.31f * t + 3.0f * seed);
    const Hit hit = ink_torus(px, p, R, 0.215f, roll, tilt);
    if (!(hit.cover > 0)) return 0;
    const V3 at = hit.at;
    const V3 n = torus_normal(at, R);
    const V3 view = ink_torus_dir({0, 0, 1}, roll, tilt);
    const float sw = 0.25f * t + 4.0f * seed;
    const V3 light = ink_torus_dir(normalize(V3{-0.55f + 0.2f * std::sin(sw), 0.6f, 0.75f}), roll, tilt);
    const float diff = std::max(dot(n, light), 0.0f);
    const V3 minus_light = light * -1.0f;
    // Mirrors the incoming light about the normal. With n equal to light this gives light back, so
    // the highlight peaks where the mirrored ray meets the viewer.
    const V3 reflected = minus_light - n * (2.0f * dot(n, minus_light));
    const float specular = std::pow(std::max(dot(reflected, view), 0.0f), 28.0f);
    const float u = std::atan2(at.z, at.x);
    const float v = std::atan2(at.y, length(V2{at.x, at.z}) - R);
    // The factors 9 and 1 are whole, so the stripes close both around the ring and around the
    // tube.
    const float band = fract((9.0f * u + v) / 6.2831f - 0.12f * t);
    const float facing = std::max(dot(n, view), 0.25f);
    const float ew = std::max(9.0f * px / (6.2831f * R * facing), 0.01f);
    const float stripe = ss(0.25f - ew, 0.25f + ew, std::fabs(band - 0.5f));
    return hit.cover * ((0.2f + 0.8f * stripe) * (0.18f + 0.72f * diff) + 0.55f * specular);
}

inline float halftone(V2 p, float px, float seed, float t) {
    const float g = 0.052f;
    const V2 q = V2{p.x + p.y, p.y - p.x} * 0.70710678f;
    // The plane is turned by 45 degrees, snapped to the centre of its cell, and turned back into
    // c. Tone is computed at c instead of p, so a whole dot shares one tone.
    const V2 cq{(std::floor(q.x / g) + 0.5f) * g, (std::floor(q.y / g) + 0.5f) * g};
    const V2 c = V2{cq.x - cq.y, cq.x + cq.y} * 0.70710678f;
    const V2 s = c * (1.0f / 0.74f);
    const float rr = dot(s, s);
    if (!(rr < 1.0f)) return 0;
    const float z = std::sqrt(1.0f - rr);
    const V3 n{s.x, s.y, z};
    const float tilt = 0.35f + 0.2f * std::sin(5.0f * seed);
    const float y1 = n.y * std::cos(tilt) + n.z * std::sin(tilt);
    const float z1 = -n.y * std::sin(tilt) + n.z * std::cos(tilt);
    const float lon = std::atan2(n.x, z1) + 0.4f * t + 6.2831f * seed;
    const float lat = std::asin(std::clamp(y1, -1.0f, 1.0f));
    const float land = std::sin(2.0f * lon + 0.8f * std::sin(3.0f * lat)) * std::cos(1.6f * lat) +
                       0.35f * std::sin(5.0f * lon - 2.0f * lat);
    const float band = ss(-0.15f, 0.45f, land);
    const V3 light = normalize(V3{-0.5f, 0.55f, 0.65f});
    const float lum = std::max(0.0f, dot(n, light));
    const float tone = (0.08f + 0.92f * lum) * (0.18f + 0.82f * band);
    // Radius goes with the square root of tone, so a dot's area follows its tone. At full tone it
    // is 0.029, more than the half cell of 0.026, and the dot is clipped by its cell. The last
    // factor shrinks dots toward the rim.
    const float size = g * 0.56f * std::sqrt(tone) * ss(0.02f, 0.45f, z);
    return ss(size + px, size - px, length(p - c)) * (0.5f + 0.5f * lum);
}

inline float ink_look(int body, V2 p, float px, float seed, float t) {
    switch (body) {
        case 0:
            return orb(p, px, seed, t);
        case 1:
            return globe(p, px, seed, t);
        case 2:
            return polar(p, px, seed, t);
        case 3:
            return orbit(p, px, seed, t);
        case 4:
            return ring(p, px, seed, t);
        case 5:
            return veil(p, px, seed, t);
        case 6:
            return twist(p, px, seed, t);
        case 7:
            return helix(p, px, seed, t);
        case 8:
            return candy(p, px, seed, t);
        default:
            return halftone(p, px, seed, t);
    }
}

// Scales only the halo, not the ink.
inline float ink_share(int body) {
    switch (body) {
        case 0:
            return 1.8f;
        case 4:
        case 9:
            return 0.6f;
        case 7:
        case 8:
            return 0.5f;
        default:
            return 1.0f;
    }
}

// What a Body sprite's fragment returns (premultiplied) at `local` pixels from its centre.
inline Rgba draw_body(const Instance& s, float lx, float ly) {
    const float px = s.params.w;
    // Pixel y runs downward and body y upward, hence the sign. A params.w of 2/64 maps a 64-pixel
    // quad to -1..1.
    const V2 p = V2{lx, -ly} * px;
    const float seed = s.kind.z, t = s.kind.w;
    const int body = static_cast<int>(std::floor(s.kind.y + 0.5f));
    const float pp = dot(p, p);
    float halo = std::exp(-2.4f * pp) * (0.12f + 0.05f * std::sin(1.1f * t + 5.0f * seed));
    // The looks are evaluated only within radius 0.95, as 0.9025 is its square. The halo goes on
    // to fade out at 1.
    const float ink = pp <= 0.9025f ? ink_look(body, p, px, seed, t) : 0.0f;
    halo = halo * ink_share(body) * ss(1.0f, 0.7f, length(p));
    const float a = s.color.w * clamp01(ink + halo);
    const float lit =
        s.params.z * clamp01(ink) * (0.35f + 0.65f * clamp01(dot(p, V2{s.params.x, s.params.y}) * 0.5f + 0.5f));
    // The silver is multiplied by a before mixing, because the sprite's colour is premultiplied
    // too. With params.z at 0, lit is 0 and the colour stays untouched.
    return {mix(s.color.x * a, 0.93f * a, lit), mix(s.color.y * a, 0.94f * a, lit), mix(s.color.z * a, 0.98f * a, lit),
            a};
}

// ---- The moon ----

inline float mn_hash(V3 q) {
    V3 h = fract(q * 0.3183099f + 0.1f);
    h = h * 17.0f;
    return fract(h.x * h.y * h.z * (h.x + h.y + h.z));
}

// Blends the hashes of the eight surrounding lattice corners. The easing of f has zero slope at 0
// and 1, so cells join without creases.
inline float mn_noise(V3 x) {
    const V3 i = floor(x);
    V3 f = fract(x);
    f = {f.x * f.x * (3 - 2 * f.x), f.y * f.y * (3 - 2 * f.y), f.z * f.z * (3 - 2 * f.z)};
    auto corner = [&](float a, float b, float c) { return mn_hash(i + V3{a, b, c}); };
    const float x00 = mix(corner(0, 0, 0), corner(1, 0, 0), f.x);
    const float x10 = mix(corner(0, 1, 0), corner(1, 1, 0), f.x);
    const float x01 = mix(corner(0, 0, 1), corner(1, 0, 1), f.x);
    const float x11 = mix(corner(0, 1, 1), corner(1, 1, 1), f.x);
    return mix(mix(x00, x10, f.y), mix(x01, x11, f.y), f.z);
}

inline float mn_fbm(V3 q) {
    float v = 0, a = 0.5f;
    V3 point = q;
    for (int i = 0; i < 4; ++i) {
        v += a * mn_noise(point);
        // The scale is slightly off 2 and the point is shifted, so the octaves' lattices don't
        // line up. The weights add up to 0.9375, which bounds the sum.
        point = point * 2.03f + V3{1.7f, 9.2f, 3.1f};
        a *= 0.5f;
    }
    return v;
}

inline float mn_craters(V3 p, float scale, V3 light) {
    const V3 c = p * scale;
    const V3 i = floor(c), f = fract(c);
    float shade = 0;
    // A crater can spill into neighbouring cells, but its reach is at most 0.44 * 1.3 = 0.572, so
    // one cell each way is enough.
    for (int z = -1; z <= 1; ++z)
        for (int y = -1; y <= 1; ++y)
            for (int x = -1; x <= 1; ++x) {
                const V3 g{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
                const V3 cell = i + g;
                // Each hash of a cell uses its own offset, so presence, position and size vary
                // independently. About half the cells stay empty.
                if (mn_hash(cell + 41.9f) > 0.5f) continue;
                const V3 at = g + V3{mn_hash(cell), mn_hash(cell + 11.3f), mn_hash(cell + 27.1f)};
                const float size = 0.16f + 0.28f * mn_hash(cell + 5.7f);
                const V3 away = f - at;
                const float d = length(away) / size;
                if (d < 1.3f) {
                    // The small shift avoids normalizing a zero vector at the exact centre.
                    const float facing = dot(normalize(away + 0.0001f), light);
                    const float bowl = 1.0f - ss(0.55f, 1.0f, d);
                    const float rim = ss(0.8f, 1.0f, d) * (1.0f - ss(1.0f, 1.3f, d));
                    // The bowl darkens by 0.23 on the side toward the light and brightens by 0.09
                    // on the opposite side. The rim does the reverse, +0.16 and -0.04, which makes
                    // the pit read as sunken.
                    shade += bowl * (-0.07f - 0.16f * facing) + rim * (0.06f + 0.1f * facing);
                }
            }
    return shade;
}

// What a Moon sprite's fragment returns (premultiplied) at `local` pixels from its centre.
inline Rgba draw_moon(const Instance& s, float lx, float ly) {
    const float edge_w = s.params.x, clock = s.params.y, radius = s.params.z;
    const V2 p = V2{lx, -ly} * (1.0f / radius);
    const float r = length(p);
    const float edge = 1.0f - ss(1.0f - edge_w, 1.0f, r);
    if (edge <= 0) return {};
    const V3 n{p.x, p.y, std::sqrt(std::max(0.0f, 1.0f - r * r))};
    const float sway = 0.12f * std::sin(clock * 6.2831853f / 40.0f);
    const float nod = 0.07f * std::sin(clock * 6.2831853f / 72.0f + 1.3f);
    // Only q, used for the markings, is swayed and nodded. The normal n stays put, so the moon's
    // overall shading holds still while its surface rocks.
    V3 q{n.x * std::cos(sway) + n.z * std::sin(sway), n.y, -n.x * std::sin(sway) + n.z * std::cos(sway)};
    q = {q.x, q.y * std::cos(nod) - q.z * std::sin(nod), q.y * std::sin(nod) + q.z * std::cos(nod)};
    const V3 light = normalize(V3{-0.2f, 0.16f, 0.97f});
    const V3 surface_light{light.x * std::cos(sway) + light.z * std::sin(sway), light.y,
                           -light.x * std::sin(sway) + light.z * std::cos(sway)};
    const float seas = ss(0.46f, 0.62f, mn_fbm(q * 1.25f + V3{3.1f, 1.7f, 4.2f}));
    const float grain = mn_fbm(q * 11.0f);
    float albedo = mix(0.95f, 0.64f, seas) * (0.9f + 0.2f * grain);
    // Three crater sizes, weaker as they get smaller; the offsets make each layer draw on
    // different cells.
    albedo += 0.55f * mn_craters(q, 2.6f, surface_light) + 0.35f * mn_craters(q + 3.7f, 6.5f, surface_light) +
              0.15f * mn_craters(q + 8.1f, 14.0f, surface_light);
    const float lambert = std::max(dot(n, light), 0.0f);
    // Dividing by lambert + n.z keeps the lit limb bright, since n.z goes to 0 there, where plain
    // lambert would look like a ball. The 0.001 prevents 0 / 0.
    const float dust = 2.0f * lambert / (lambert + n.z + 0.001f);
    const float lit = mix(lambert, dust, 0.8f);
    const float shade = albedo * (0.1f + 0.95f * lit);
    const float tr = s.color.x, tg = s.color.y, tb = s.color.z;
    // Seas lose more red than blue, so they turn cooler as well as darker. Clamping before the
    // multiplication by a keeps each channel within the alpha.
    const float cr = clamp01(mix(tr, tr * 0.82f, seas) * shade);
    const float cg = clamp01(mix(tg, tg * 0.84f, seas) * shade);
    const float cb = clamp01(mix(tb, tb * 0.89f, seas) * shade);
    const float a = s.color.w * edge;
    return {cr * a, cg * a, cb * a, a};
}

}  // namespace reference
