// The sprite shader: vertex stage "vs" builds each sprite's quad from its instance record, fragment
// stage "fs" shades it by kind (flat looks, bodies and the moon). Built into the program and the
// plug-in as text, so neither reads a file at run time.
//
// Single precision throughout. Where a look writes 6.2831 or 3.1416 those four-decimal values are
// meant, not the exact 2 pi and pi: the pictures were tuned with them.

struct Globals {
    screen: vec2<f32>,
    pad: vec2<f32>,
}

@group(0) @binding(0) var<uniform> globals: Globals;

struct VsIn {
    @builtin(vertex_index) vertex: u32,
    @location(0) center: vec2<f32>,
    @location(1) half: vec2<f32>,
    @location(2) color: vec4<f32>,
    @location(3) params: vec4<f32>,
    @location(4) kind: vec4<f32>,
}

// A software rasteriser pays for every number handed from the vertex stage to each pixel, so only
// `local` and the instance's colour, parameters and kind travel. In the fragment stage `position`
// is the pixel's centre in target pixels, which is `world`; the two kinds that read `half`, the
// low light and the soft light, read no parameters, and it travels in their `params`.
struct VsOut {
    @builtin(position) position: vec4<f32>,
    @location(0) local: vec2<f32>,
    @location(1) @interpolate(flat) color: vec4<f32>,
    @location(2) @interpolate(flat) params: vec4<f32>,
    @location(3) @interpolate(flat) kind: vec4<f32>,
}

// The part of the quad worth shading, as (low corner, high corner) in `local` pixels. Outside it
// every premultiplied channel of the kind's look is below 1/512, half an 8-bit step, which the
// blend into the 8-bit target rounds away; a software rasteriser spends nearly all of a frame
// shading pixels, so those are left out. Each bound follows from the kind's own formula. The
// fragment stage still sees `half` and the offset from the centre, so every look is computed as
// before, but a smaller quad interpolates `local` with other rounding: only looks without hard
// steps are tightened. Bodies and the moon have them (halftone cells, crater hashes, the torus's
// hit test) and gain little, so they keep the whole quad, like the kinds without a bound.
fn live_rect(v: VsIn) -> vec4<f32> {
    let code = i32(floor(v.kind.x + 0.5));
    let whole = vec4<f32>(-v.half, v.half);
    let alpha = abs(v.color.a);
    let colour = max(max(abs(v.color.r), abs(v.color.g)), abs(v.color.b)) * alpha;
    let brightest = max(colour, alpha);
    let limit = 0.999 / 512.0;  // a hair under, for rounding in the bounds themselves
    switch code {
        case 1: {
            // Halo: colour alone, colour x gx x gy. Each factor peaks at erf(h / s) (the
            // approximation's peak is within 0.2 % of its value at the centre), and for |x| >= h,
            // gx <= (1 - erf(u)) / 2 = 0.5 / d(u)^4 with u = (|x| - h) / s. So beyond
            // |x| = h + s u, where d(u)^4 = 256 colour peak, the halo is under the limit.
            let h = v.params.x;
            let s = v.params.y * 1.41421356;
            if (!(h >= 0.0 && s > 0.0)) {
                return whole;
            }
            let peak = min(1.0, 1.003 * erf(h / s));
            if (colour * peak * peak < limit) {
                return vec4<f32>(0.0);
            }
            // d is increasing and convex, so Newton steps from a start above the root stay above it.
            let goal = sqrt(sqrt(0.5 * colour * peak / limit));
            var u = 0.0;
            if (goal > 1.0) {
                u = min((goal - 1.0) / 0.278393, sqrt(sqrt((goal - 1.0) / 0.078108)));
                for (var i = 0; i < 4; i++) {
                    let d = 1.0 + u * (0.278393 + u * (0.230389 + u * (0.000972 + u * 0.078108)));
                    let slope = 0.278393 + u * (0.460778 + u * (0.002916 + u * 0.312432));
                    u = u - (d - goal) / slope;
                }
            }
            let reach = min(vec2<f32>((h + s * u) * 1.001 + 0.01), v.half);
            return vec4<f32>(-reach, reach);
        }
        case 2, 3: {
            // Dot body and highlight: the rounded square's distance is at least max(|x|, |y|) - h,
            // so the cover is 0 from h + 0.5 on. The highlight's sheen, at most
            // 0.22 alpha (-y / h), is also under the limit below y = -h limit / (0.22 alpha).
            let h = v.params.x;
            if (alpha == 0.0) {
                return vec4<f32>(0.0);
            }
            let reach = clamp(vec2<f32>(h + 0.5), vec2<f32>(0.0), v.half);
            if (code == 2 || !(h > 0.0)) {
                return vec4<f32>(-reach, reach);
            }
            let low = -h * limit / (0.22 * alpha);
            return vec4<f32>(-reach, reach.x, max(low, -reach.y));
        }
        case 8: {
            // Low light: at most brightest x up^2 with up = q.y / 2 + 1/2, so the rows with
            // q.y < 2 sqrt(limit / brightest) - 1 add nothing.
            if (brightest < limit) {
                return vec4<f32>(0.0);
            }
            let top = max(v.half.y, 1.0) * (2.0 * sqrt(limit / brightest) - 1.0);
            return vec4<f32>(-v.half.x, clamp(top, -v.half.y, v.half.y), v.half);
        }
        case 10: {
            // Soft light: at most brightest x exp(-5 r^2), under the limit where
            // r^2 > ln(brightest / limit) / 5, r in units of max(half.x, 1).
            if (brightest < limit) {
                return vec4<f32>(0.0);
            }
            let r = sqrt(log(brightest / limit) / 5.0) * 1.001;
            let reach = min(vec2<f32>(max(v.half.x, 1.0) * r), v.half);
            return vec4<f32>(-reach, reach);
        }
        default: {
            return whole;
        }
    }
}

// Set by the pipeline, never by the program: true shades every sprite's whole quad, as the vertex
// stage did before it tightened them, so that tests and the layer benchmark can hold the tight
// quads against whole ones through the same fragment stage.
override whole_quads: bool = false;

@vertex
fn vs(v: VsIn) -> VsOut {
    var corners = array<vec2<f32>, 6>(
        vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, -1.0), vec2<f32>(-1.0, 1.0),
        vec2<f32>(-1.0, 1.0), vec2<f32>(1.0, -1.0), vec2<f32>(1.0, 1.0));
    var out: VsOut;
    if (whole_quads) {
        out.local = corners[v.vertex] * v.half;
    } else {
        let live = live_rect(v);
        // For the whole quad this is exactly corner x half.
        out.local = mix(live.xy, live.zw, corners[v.vertex] * 0.5 + 0.5);
    }
    let world = v.center + out.local;
    out.position = vec4<f32>(world.x / globals.screen.x * 2.0 - 1.0, 1.0 - world.y / globals.screen.y * 2.0, 0.0, 1.0);
    out.color = v.color;
    out.params = v.params;
    let code = i32(floor(v.kind.x + 0.5));
    if (code == 8 || code == 10) {
        out.params = vec4<f32>(v.half, 0.0, 0.0);
    }
    out.kind = v.kind;
    return out;
}

// ---- Shared helpers ----

// Abramowitz and Stegun 7.1.27.
fn erf(x: f32) -> f32 {
    let a = abs(x);
    let d = 1.0 + a * (0.278393 + a * (0.230389 + a * (0.000972 + a * 0.078108)));
    let d2 = d * d;
    return sign(x) * (1.0 - 1.0 / (d2 * d2));
}

// Signed distance to a square of half side h with corners rounded by r; negative inside.
fn rounded(p: vec2<f32>, h: f32, r: f32) -> f32 {
    let q = abs(p) - vec2<f32>(h - r);
    return length(max(q, vec2<f32>(0.0))) + min(max(q.x, q.y), 0.0) - r;
}

// A Hermite step that also works with reversed edges (the built-in one is undefined there on Metal).
fn ss(a: f32, b: f32, x: f32) -> f32 {
    let t = clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// ---- Body helpers (body units) ----

fn ink_line(px: f32, d: f32, w: f32) -> f32 {
    let c = 0.6 * w;
    let e = max(c, 0.5 * px);
    return ss(e + px, e - px, abs(d)) * min(1.0, c / (0.5 * px));
}

fn ink_ellipse(q: vec2<f32>, ax: vec2<f32>) -> f32 {
    let e = length(q / ax);
    let g = length(q / (ax * ax)) / max(e, 0.001);
    return (e - 1.0) / max(g, 0.001);
}

fn ink_turn(q: vec2<f32>, a: f32) -> vec2<f32> {
    return vec2<f32>(q.x * cos(a) - q.y * sin(a), q.x * sin(a) + q.y * cos(a));
}

fn ink_disc(px: f32, q: vec2<f32>, r: f32) -> f32 {
    return ss(r + px, r - px, length(q));
}

fn ink_torus_dir(v: vec3<f32>, roll: f32, tilt: f32) -> vec3<f32> {
    let r = ink_turn(v.xy, roll);
    return vec3<f32>(r.x, r.y * cos(tilt) - v.z * sin(tilt), r.y * sin(tilt) + v.z * cos(tilt));
}

// Sphere-traces the torus; xyz is the hit (or nearest) point in the torus frame, w the coverage.
fn ink_torus(px: f32, p: vec2<f32>, R: f32, tube: f32, roll: f32, tilt: f32) -> vec4<f32> {
    let pr = ink_turn(p, roll);
    var z = 1.0;
    var dmin = 1.0;
    var at = vec3<f32>(0.0);
    for (var i = 0; i < 40; i++) {
        let q = vec3<f32>(pr.x, pr.y * cos(tilt) - z * sin(tilt), pr.y * sin(tilt) + z * cos(tilt));
        let d = length(vec2<f32>(length(q.xz) - R, q.y)) - tube;
        if (d < dmin) {
            dmin = d;
            at = q;
        }
        if (d < 0.0004) {
            return vec4<f32>(q, 1.0);
        }
        z = z - d;
        if (z < -1.0) {
            break;
        }
    }
    return vec4<f32>(at, ss(1.5 * px, 0.0, dmin));
}

fn ink_grid(px: f32, p: vec2<f32>, r: f32, tilt: f32, yaw: f32, lons: f32, lats: f32, w: f32) -> f32 {
    let s = p / r;
    if (dot(s, s) >= 1.0) {
        return 0.0;
    }
    let front = sqrt(1.0 - dot(s, s));
    var total = 0.0;
    for (var side = 0; side < 2; side++) {
        var z = front;
        var weight = 0.9;
        if (side == 1) {
            z = -front;
            weight = 0.28;
        }
        let y1 = s.y * cos(tilt) + z * sin(tilt);
        let z1 = -s.y * sin(tilt) + z * cos(tilt);
        let lat = asin(clamp(y1, -1.0, 1.0));
        let lon = atan2(z1, s.x) + yaw;
        let d_lon = abs(fract(lon * lons / 6.2831 + 0.5) - 0.5) * 6.2831 / lons * cos(lat);
        let d_lat = abs(fract(lat * lats / 3.1416 + 0.5) - 0.5) * 3.1416 / lats;
        total += weight * ink_line(px / r, min(d_lon, d_lat), w);
    }
    return total;
}

fn pow12(x: f32) -> f32 {
    let x2 = x * x;
    let x4 = x2 * x2;
    return x4 * x4 * x4;
}

fn pow28(x: f32) -> f32 {
    let x2 = x * x;
    let x4 = x2 * x2;
    let x8 = x4 * x4;
    let x16 = x8 * x8;
    return x16 * x8 * x4;
}

// ---- The ten bodies ----

fn body_orb(p: vec2<f32>, px: f32, seed: f32, t: f32) -> f32 {
    let yaw = t * 6.2831 / 7.0 + seed * 6.2831;
    let tilt = 0.3 + 0.3 * sin(12.0 * seed);
    let scan = 1.4 * t + 4.0 * seed;
    var ink = 0.0;
    for (var i = 0; i < 52; i++) {
        let fi = f32(i);
        let y = 1.0 - 2.0 * (fi + 0.5) / 52.0;
        let r = sqrt(1.0 - y * y);
        let a = 2.39996 * fi + yaw;
        let x = r * cos(a);
        let z = r * sin(a);
        let y1 = y * cos(tilt) - z * sin(tilt);
        let z2 = y * sin(tilt) + z * cos(tilt);
        let near = (z2 + 1.0) * 0.5;
        let lit = pow12(max(0.0, cos(a - scan))) * near;
        let at = vec2<f32>(x, -y1) * 0.6;
        let d = length(p - at);
        let size = 0.026 + 0.04 * near;
        ink += (0.16 + 0.55 * near + 0.9 * lit) * ink_disc(px, p - at, size)
             + 0.2 * lit * exp(-d * d / (4.0 * size * size));
    }
    return ink;
}

fn body_globe(p: vec2<f32>, px: f32, seed: f32, t: f32) -> f32 {
    let tilt = 0.25 + 0.2 * sin(7.0 * seed) + 0.06 * sin(0.3 * t);
    return ink_grid(px, p, 0.74, tilt, 0.35 * t + 6.2831 * seed, 12.0, 8.0, 0.021)
         + 0.5 * ink_line(px, length(p) - 0.74, 0.012);
}

fn body_polar(p: vec2<f32>, px: f32, seed: f32, t: f32) -> f32 {
    let tilt = 1.15 + 0.15 * sin(0.3 * t + 5.0 * seed);
    return 0.85 * ink_grid(px, p, 0.74, tilt, 0.3 * t + 6.2831 * seed, 14.0, 7.0, 0.022)
         + 0.5 * ink_line(px, length(p) - 0.74, 0.012);
}

fn body_orbit(p: vec2<f32>, px: f32, seed: f32, t: f32) -> f32 {
    let lean = 0.42 + 0.12 * sin(0.35 * t + 6.0 * seed);
    var ink = 0.0;
    for (var k = 0; k < 2; k++) {
        let f = f32(k);
        let q = ink_turn(p, 3.0 * seed + 0.3 * f + 0.08 * sin(0.4 * t + f));
        let ax = vec2<f32>(0.74 - 0.04 * f, 0.74 * lean * (1.0 - 0.18 * f));
        ink += 0.75 * ink_line(px, ink_ellipse(q, ax), 0.016);
        let m = t * (0.55 + 0.3 * f) + 7.0 * seed + 2.6 * f;
        let at = vec2<f32>(cos(m) * ax.x, sin(m) * ax.y);
        let near = 0.5 - 0.5 * sin(m);
        let size = 0.045 + 0.04 * near;
        ink += ss(size + px, size - px, length(q - at)) * (0.55 + 0.45 * near);
    }
    return ink;
}

fn torus_normal(at: vec3<f32>, R: f32) -> vec3<f32> {
    let ring = R * normalize(at.xz);
    return normalize(at - vec3<f32>(ring.x, 0.0, ring.y));
}

fn body_ring(p: vec2<f32>, px: f32, seed: f32, t: f32) -> f32 {
    let R = 0.47;
    let tube = 0.2;
    if (length(p) >= R + tube + 0.03) {
        return 0.0;
    }
    let roll = 6.2831 * seed + 0.12 * sin(0.21 * t);
    let tilt = 0.9 + 0.2 * sin(0.27 * t + 4.0 * seed);
    let hit = ink_torus(px, p, R, tube, roll, tilt);
    let at = hit.xyz;
    let cover = hit.w;
    if (cover <= 0.0) {
        return 0.0;
    }
    let n = torus_normal(at, R);
    let view = ink_torus_dir(vec3<f32>(0.0, 0.0, 1.0), roll, tilt);
    let light = ink_torus_dir(normalize(vec3<f32>(-0.5, 0.6, 0.8)), roll, tilt);
    let diff = max(dot(n, light), 0.0);
    let facing = max(dot(n, view), 0.15);
    let u = atan2(at.z, at.x) + 0.18 * t;
    let v = atan2(at.y, length(at.xz) - R) - 0.3 * t;
    let wide = length(at.xz);
    let du = abs(fract(u * 32.0 / 6.2831 + 0.5) - 0.5) * 6.2831 / 32.0 * wide;
    let dv = abs(fract(v * 8.0 / 6.2831 + 0.5) - 0.5) * 6.2831 / 8.0 * tube;
    let lines = max(ink_line(px, du * sqrt(facing), 0.011), 0.55 * ink_line(px, dv * sqrt(facing), 0.01));
    return cover * (lines * (0.4 + 0.6 * diff) + 0.1 * diff);
}

fn body_veil(p: vec2<f32>, px: f32, seed: f32, t: f32) -> f32 {
    var ink = 0.0;
    for (var i = 0; i < 14; i++) {
        let fi = f32(i);
        let al = 2.4 * fi + 0.21 * t + 6.0 * seed;
        let be = 1.3 * fi + 0.13 * t;
        let n = vec3<f32>(cos(al) * sin(be), sin(al) * sin(be), cos(be));
        let c = 0.06 * vec2<f32>(sin(3.0 * fi + 0.4 * t), cos(2.0 * fi + 0.33 * t));
        let q = ink_turn(p - c, -atan2(n.y, n.x));
        let ax = vec2<f32>(0.64 * abs(n.z) + 0.02, 0.64);
        ink += 0.22 * ink_line(px, ink_ellipse(q, ax), 0.012);
    }
    return ink;
}

fn body_twist(p: vec2<f32>, px: f32, seed: f32, t: f32) -> f32 {
    let q = ink_turn(p, 3.0 * seed + 0.2 * sin(0.2 * t));
    var ink = 0.0;
    for (var i = 0; i < 16; i++) {
        let f = f32(i) / 16.0;
        let al = 3.1416 * f + 0.3 * t + 4.0 * seed;
        let qq = ink_turn(q, 0.7 * f);
        let ax = vec2<f32>(0.68 * abs(cos(al)) + 0.015, 0.68);
        ink += 0.3 * ink_line(px, ink_ellipse(qq, ax), 0.011);
    }
    return ink;
}

fn body_helix(p: vec2<f32>, px: f32, seed: f32, t: f32) -> f32 {
    let s = p / 0.73;
    let rr = dot(s, s);
    if (rr >= 1.0) {
        return 0.0;
    }
    let z = sqrt(1.0 - rr);
    let tilt = 0.35 + 0.2 * sin(9.0 * seed);
    let y1 = s.y * cos(tilt) + z * sin(tilt);
    let z1 = -s.y * sin(tilt) + z * cos(tilt);
    let lat = asin(clamp(y1, -1.0, 1.0));
    let lon = atan2(z1, s.x) + 0.4 * t + 6.2831 * seed;
    let band = fract((lon + 1.7 * lat) * 9.0 / 6.2831);
    let e = max(18.0 * px / (6.2831 * 0.73 * max(z, 0.25)), 0.008);
    let stripe = ss(0.25 - e, 0.25 + e, abs(band - 0.5));
    return stripe * (0.5 + 0.5 * z) * ss(1.0, 1.0 - 3.0 * px, rr);
}

fn body_candy(p: vec2<f32>, px: f32, seed: f32, t: f32) -> f32 {
    let R = 0.5;
    if (length(p) >= R + 0.245) {
        return 0.0;
    }
    let roll = 6.2831 * seed + 0.15 * sin(0.23 * t);
    let tilt = 0.95 + 0.16 * sin(0.31 * t + 3.0 * seed);
    let hit = ink_torus(px, p, R, 0.215, roll, tilt);
    let at = hit.xyz;
    let cover = hit.w;
    if (cover <= 0.0) {
        return 0.0;
    }
    let n = torus_normal(at, R);
    let view = ink_torus_dir(vec3<f32>(0.0, 0.0, 1.0), roll, tilt);
    let sw = 0.25 * t + 4.0 * seed;
    let light = ink_torus_dir(normalize(vec3<f32>(-0.55 + 0.2 * sin(sw), 0.6, 0.75)), roll, tilt);
    let diff = max(dot(n, light), 0.0);
    let specular = pow28(max(dot(reflect(-light, n), view), 0.0));
    let u = atan2(at.z, at.x);
    let v = atan2(at.y, length(at.xz) - R);
    let band = fract((9.0 * u + v) / 6.2831 - 0.12 * t);
    let facing = max(dot(n, view), 0.25);
    let ew = max(9.0 * px / (6.2831 * R * facing), 0.01);
    let stripe = ss(0.25 - ew, 0.25 + ew, abs(band - 0.5));
    return cover * ((0.2 + 0.8 * stripe) * (0.18 + 0.72 * diff) + 0.55 * specular);
}

fn body_halftone(p: vec2<f32>, px: f32, seed: f32, t: f32) -> f32 {
    let g = 0.052;
    let q = vec2<f32>(p.x + p.y, p.y - p.x) * 0.70710678;
    let cq = (floor(q / g) + 0.5) * g;
    let c = vec2<f32>(cq.x - cq.y, cq.x + cq.y) * 0.70710678;
    let s = c / 0.74;
    let rr = dot(s, s);
    if (rr >= 1.0) {
        return 0.0;
    }
    let z = sqrt(1.0 - rr);
    let n = vec3<f32>(s.x, s.y, z);
    let tilt = 0.35 + 0.2 * sin(5.0 * seed);
    let y1 = n.y * cos(tilt) + n.z * sin(tilt);
    let z1 = -n.y * sin(tilt) + n.z * cos(tilt);
    let lon = atan2(n.x, z1) + 0.4 * t + 6.2831 * seed;
    let lat = asin(clamp(y1, -1.0, 1.0));
    let land = sin(2.0 * lon + 0.8 * sin(3.0 * lat)) * cos(1.6 * lat) + 0.35 * sin(5.0 * lon - 2.0 * lat);
    let band = ss(-0.15, 0.45, land);
    let light = normalize(vec3<f32>(-0.5, 0.55, 0.65));
    let lum = max(0.0, dot(n, light));
    let tone = (0.08 + 0.92 * lum) * (0.18 + 0.82 * band);
    let size = g * 0.56 * sqrt(tone) * ss(0.02, 0.45, z);
    return ss(size + px, size - px, length(p - c)) * (0.5 + 0.5 * lum);
}

fn ink_look(body: i32, p: vec2<f32>, px: f32, seed: f32, t: f32) -> f32 {
    switch body {
        case 0: { return body_orb(p, px, seed, t); }
        case 1: { return body_globe(p, px, seed, t); }
        case 2: { return body_polar(p, px, seed, t); }
        case 3: { return body_orbit(p, px, seed, t); }
        case 4: { return body_ring(p, px, seed, t); }
        case 5: { return body_veil(p, px, seed, t); }
        case 6: { return body_twist(p, px, seed, t); }
        case 7: { return body_helix(p, px, seed, t); }
        case 8: { return body_candy(p, px, seed, t); }
        default: { return body_halftone(p, px, seed, t); }
    }
}

fn ink_share(body: i32) -> f32 {
    switch body {
        case 0: { return 1.8; }
        case 4, 9: { return 0.6; }
        case 7, 8: { return 0.5; }
        default: { return 1.0; }
    }
}

fn draw_body(f: VsOut) -> vec4<f32> {
    let px = f.params.w;
    let p = vec2<f32>(f.local.x, -f.local.y) * px;
    let seed = f.kind.z;
    let t = f.kind.w;
    let body = i32(floor(f.kind.y + 0.5));  // rounded like the kind code
    let toward = f.params.xyz;
    let pp = dot(p, p);

    var halo = exp(-2.4 * pp) * (0.12 + 0.05 * sin(1.1 * t + 5.0 * seed));
    var ink = 0.0;
    if (pp <= 0.9025) {
        ink = ink_look(body, p, px, seed, t);
    }
    halo = halo * ink_share(body) * ss(1.0, 0.7, length(p));
    let a = f.color.a * clamp(ink + halo, 0.0, 1.0);
    var rgb = f.color.rgb * a;
    let lit = toward.z * clamp(ink, 0.0, 1.0) * (0.35 + 0.65 * clamp(dot(p, toward.xy) * 0.5 + 0.5, 0.0, 1.0));
    rgb = mix(rgb, vec3<f32>(0.93, 0.94, 0.98) * a, lit);
    return vec4<f32>(rgb, a);
}

// ---- The moon ----

fn mn_hash(q: vec3<f32>) -> f32 {
    var h = fract(q * 0.3183099 + 0.1);
    h = h * 17.0;
    return fract(h.x * h.y * h.z * (h.x + h.y + h.z));
}

fn mn_noise(x: vec3<f32>) -> f32 {
    let i = floor(x);
    var f = fract(x);
    f = f * f * (3.0 - 2.0 * f);
    let x00 = mix(mn_hash(i + vec3<f32>(0.0, 0.0, 0.0)), mn_hash(i + vec3<f32>(1.0, 0.0, 0.0)), f.x);
    let x10 = mix(mn_hash(i + vec3<f32>(0.0, 1.0, 0.0)), mn_hash(i + vec3<f32>(1.0, 1.0, 0.0)), f.x);
    let x01 = mix(mn_hash(i + vec3<f32>(0.0, 0.0, 1.0)), mn_hash(i + vec3<f32>(1.0, 0.0, 1.0)), f.x);
    let x11 = mix(mn_hash(i + vec3<f32>(0.0, 1.0, 1.0)), mn_hash(i + vec3<f32>(1.0, 1.0, 1.0)), f.x);
    return mix(mix(x00, x10, f.y), mix(x01, x11, f.y), f.z);
}

fn mn_fbm(q: vec3<f32>) -> f32 {
    var v = 0.0;
    var a = 0.5;
    var point = q;
    for (var i = 0; i < 4; i++) {
        v += a * mn_noise(point);
        point = point * 2.03 + vec3<f32>(1.7, 9.2, 3.1);
        a = a * 0.5;
    }
    return v;
}

fn mn_craters(p: vec3<f32>, scale: f32, light: vec3<f32>) -> f32 {
    let c = p * scale;
    let i = floor(c);
    let f = fract(c);
    var shade = 0.0;
    for (var z = -1; z <= 1; z++) {
        for (var y = -1; y <= 1; y++) {
            for (var x = -1; x <= 1; x++) {
                let g = vec3<f32>(f32(x), f32(y), f32(z));
                let cell = i + g;
                if (mn_hash(cell + 41.9) > 0.5) {
                    continue;
                }
                let at = g + vec3<f32>(mn_hash(cell), mn_hash(cell + 11.3), mn_hash(cell + 27.1));
                let size = 0.16 + 0.28 * mn_hash(cell + 5.7);
                let away = f - at;
                let d = length(away) / size;
                if (d < 1.3) {
                    let facing = dot(normalize(away + 0.0001), light);
                    let bowl = 1.0 - ss(0.55, 1.0, d);
                    let rim = ss(0.8, 1.0, d) * (1.0 - ss(1.0, 1.3, d));
                    shade += bowl * (-0.07 - 0.16 * facing) + rim * (0.06 + 0.1 * facing);
                }
            }
        }
    }
    return shade;
}

fn draw_moon(f: VsOut) -> vec4<f32> {
    let edge_w = f.params.x;
    let clock = f.params.y;
    let radius = f.params.z;
    let p = vec2<f32>(f.local.x, -f.local.y) / radius;
    let tint = f.color.rgb;
    let opacity = f.color.a;

    let r = length(p);
    let edge = 1.0 - ss(1.0 - edge_w, 1.0, r);
    if (edge <= 0.0) {
        return vec4<f32>(0.0);
    }
    let n = vec3<f32>(p.x, p.y, sqrt(max(0.0, 1.0 - r * r)));
    let sway = 0.12 * sin(clock * 6.2831853 / 40.0);
    let nod = 0.07 * sin(clock * 6.2831853 / 72.0 + 1.3);
    var q = vec3<f32>(n.x * cos(sway) + n.z * sin(sway), n.y, -n.x * sin(sway) + n.z * cos(sway));
    q = vec3<f32>(q.x, q.y * cos(nod) - q.z * sin(nod), q.y * sin(nod) + q.z * cos(nod));
    let light = normalize(vec3<f32>(-0.2, 0.16, 0.97));
    let surface_light = vec3<f32>(light.x * cos(sway) + light.z * sin(sway), light.y,
                                  -light.x * sin(sway) + light.z * cos(sway));
    let seas = ss(0.46, 0.62, mn_fbm(q * 1.25 + vec3<f32>(3.1, 1.7, 4.2)));
    let grain = mn_fbm(q * 11.0);
    var albedo = mix(0.95, 0.64, seas) * (0.9 + 0.2 * grain);
    albedo += 0.55 * mn_craters(q, 2.6, surface_light) + 0.35 * mn_craters(q + 3.7, 6.5, surface_light)
            + 0.15 * mn_craters(q + 8.1, 14.0, surface_light);
    let lambert = max(dot(n, light), 0.0);
    let dust = 2.0 * lambert / (lambert + n.z + 0.001);
    let lit = mix(lambert, dust, 0.8);
    let tinted = mix(tint, tint * vec3<f32>(0.82, 0.84, 0.89), seas);
    let colour = clamp(tinted * albedo * (0.1 + 0.95 * lit), vec3<f32>(0.0), vec3<f32>(1.0));
    let a = opacity * edge;
    return vec4<f32>(colour * a, a);
}

// ---- Fragment stage ----

@fragment
fn fs(f: VsOut) -> @location(0) vec4<f32> {
    // Rounded to the nearest whole number; a bare conversion would truncate -1 + 0.5 up to 0.
    let code = i32(floor(f.kind.x + 0.5));
    var rgb = f.color.rgb;
    var alpha = f.color.a;
    let local = f.local;
    let params = f.params;
    // Halos and the glass cover the most pixels: they are dispatched before the rest.
    if (code == 1) {
        let h = params.x;
        let s = params.y * 1.41421356;
        // One division instead of four.
        let k = 1.0 / s;
        let gx = 0.5 * (erf((local.x + h) * k) - erf((local.x - h) * k));
        let gy = 0.5 * (erf((local.y + h) * k) - erf((local.y - h) * k));
        alpha *= gx * gy;
        return vec4<f32>(rgb * alpha, 0.0);
    }
    if (code == 5) {
        let scale = params.x;
        let world = f.position.xy;
        let point = world / scale;
        var on_line = 0.0;
        if (point.y - floor(point.y / params.w) * params.w <= 1.0) {
            on_line = 1.0;
        }
        let line = 0.035 * on_line;
        let reach = length(world - globals.screen * 0.5) / scale;
        let dark = 0.5 * clamp((reach - params.y) / (params.z - params.y), 0.0, 1.0);
        return vec4<f32>(vec3<f32>(line * (1.0 - dark)), dark + line * (1.0 - dark));
    }
    switch code {
        case 0: {
            alpha *= clamp(1.0 - length(local) / params.x, 0.0, 1.0);
        }
        case 2: {
            alpha *= clamp(0.5 - rounded(local, params.x, params.y), 0.0, 1.0);
        }
        case 3: {
            let cover = clamp(0.5 - rounded(local, params.x, params.y), 0.0, 1.0);
            rgb = vec3<f32>(1.0);
            alpha *= cover * 0.22 * clamp(-local.y / params.x, 0.0, 1.0);
        }
        case 6: {
            return draw_body(f);
        }
        case 7: {
            let a = params.xy;
            let ab = params.zw - a;
            let h = clamp(dot(local - a, ab) / max(dot(ab, ab), 0.0001), 0.0, 1.0);
            let d = length(local - a - ab * h);
            let w = f.kind.y * 0.5;
            alpha *= ss(w + 0.75, w - 0.75, d) * min(1.0, f.kind.y);
            if (f.kind.z > 0.5) {
                alpha *= h * h;
            }
        }
        case 8: {
            let q = local / max(params.xy, vec2<f32>(1.0));  // half
            let up = clamp(q.y * 0.5 + 0.5, 0.0, 1.0);
            alpha *= up * up * (1.0 - ss(0.45, 1.0, abs(q.x)));
        }
        case 9: {
            return draw_moon(f);
        }
        case 10: {
            let r = length(local) / max(params.x, 1.0);  // half.x
            alpha *= exp(-5.0 * r * r) * (1.0 - ss(0.75, 1.0, r));
        }
        default: {}
    }
    return vec4<f32>(rgb * alpha, alpha);
}
