#include "field.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

constexpr double max_step = 0.1;
constexpr double spawn_every = 0.22;
constexpr double paint_every = 1.0 / 30.0;
constexpr size_t rebuild_tries = 400;
constexpr int place_tries = 40;
// A locked piece is framed this long, and falls this long after its rest ends.
constexpr double framed_for = 0.9;
constexpr double falls_after = 1.35;
constexpr double gravity = 5.0;
// Cells under the moon idle this much dimmer.
constexpr float under_moon = 0.3f;
// Groups of neighbouring pieces this large are refused outright rather than tested.
constexpr size_t group_limit = 65;
// Pieces this close (in x and in y) count as one group for the sign test.
constexpr int32_t group_reach = 2;

Point point_of(uint32_t index, size_t cols) {
    return {static_cast<int32_t>(index % cols), static_cast<int32_t>(index / cols)};
}

void points_of(const std::vector<uint32_t>& cells, size_t cols, Shape& points) {
    points.clear();
    for (const uint32_t i : cells)
        points.push_back(point_of(i, cols));
}

Shape points_of(const std::vector<uint32_t>& cells, size_t cols) {
    Shape points;
    points.reserve(cells.size());
    points_of(cells, cols, points);
    return points;
}

// Calls f with the cells left of, right of, above and below a cell, where the board has them.
template <typename F>
void for_each_neighbour(uint32_t index, size_t cols, size_t rows, F f) {
    if (cols == 0 || rows == 0) return;
    const size_t x = index % cols, y = index / cols;
    if (x > 0) f(index - 1);
    if (x + 1 < cols) f(index + 1);
    if (y > 0) f(static_cast<uint32_t>(index - cols));
    if (y + 1 < rows) f(static_cast<uint32_t>(index + cols));
}

Motion motion_of_tone(uint8_t tone) {
    // Still carries no amount: the codes that do not read a slot keep it zero.
    static constexpr int32_t codes[] = {Motion::shiver, Motion::flicker, Motion::throb, Motion::circle};
    if (tone >= 4) return Motion{};
    return Motion::with_amount(codes[tone], 1.0f);
}

Kind pick_kind(const std::vector<KindWeight>& kinds, SplitMix64& rng) {
    if (kinds.empty()) {
        rng.draw();
        return Kind::Blob;
    }
    double total = 0;
    for (const KindWeight& k : kinds)
        total += k.weight;
    total = std::max(total, 1e-9);
    double r = total * rng.uniform();
    for (const KindWeight& k : kinds) {
        if (r < k.weight) return k.kind;
        r -= k.weight;
    }
    return kinds.back().kind;
}

bool near(const Shape& a, const Shape& b) {
    for (const Point p : a) {
        for (const Point q : b) {
            if (std::abs(p.x - q.x) <= group_reach && std::abs(p.y - q.y) <= group_reach) return true;
        }
    }
    return false;
}

// Whether the cells, with the pieces around them, would form a sign or too large a group.
bool crowds_into_sign(const Shape& cells, const std::vector<Shape>& pieces) {
    Shape group = cells;
    std::vector<bool> taken(pieces.size(), false);
    bool any_taken = false;
    for (bool took = true; took;) {
        took = false;
        for (size_t k = 0; k < pieces.size(); ++k) {
            if (taken[k] || !near(pieces[k], group)) continue;
            taken[k] = true;
            took = any_taken = true;
            group.insert(group.end(), pieces[k].begin(), pieces[k].end());
            if (group.size() >= group_limit) return true;
        }
    }
    return any_taken && is_symbol(group);
}

}  // namespace

Field::Field(uint64_t seed, Look scene_look) : look(std::move(scene_look)), rng{seed} {}

void Field::keep_clear(size_t new_cols, size_t new_rows, const std::unordered_set<uint32_t>& clear_cells) {
    const bool same_set =
        clear_cells.size() == kept_clear.size() &&
        std::all_of(clear_cells.begin(), clear_cells.end(), [&](uint32_t i) { return kept_clear.count(i) > 0; });
    if (new_cols != cols || new_rows != rows || !same_set) dirty = true;
    kept_clear = clear_cells;
}

size_t Field::target() const {
    const uint64_t per = std::max<uint64_t>(look.cells_per_cluster, 1);
    return std::max<size_t>(cols * rows / per, 1);
}

void Field::resize(size_t new_cols, size_t new_rows) {
    if (new_cols == cols && new_rows == rows && !dirty) return;
    dirty = false;
    cells.clear();
    frames.clear();
    solids.clear();
    cols = new_cols;
    rows = new_rows;
    clusters.clear();
    falling.clear();

    const size_t count = cols * rows;
    const double lo = look.rest_level[0], hi = look.rest_level[1];
    base.assign(count, 0.0f);
    for (size_t i = 0; i < count; ++i) {
        base[i] = static_cast<float>((hi - lo) * rng.uniform() + lo);
        if (kept_clear.count(static_cast<uint32_t>(i))) base[i] *= under_moon;
    }
    if (count == 0) return;

    if (!look.kinds.empty()) {
        // The first pieces start part-way through their rest, so they do not all end together.
        for (size_t t = 0; t < rebuild_tries && clusters.size() < target(); ++t) {
            if (std::optional<Cluster> c = spawn()) {
                c->age = c->hold * rng.uniform();
                clusters.push_back(std::move(*c));
            }
        }
    }
    paint();
}

void Field::advance(double dt) {
    if (cols == 0 || rows == 0 || dt <= 0) return;
    const double step = std::isnan(dt) ? max_step : std::min(dt, max_step);

    for (Cluster& c : clusters)
        c.age += step;

    // Lock: a piece whose rest ends locks on a coin toss, while the motion limit allows.
    size_t armed =
        static_cast<size_t>(std::count_if(clusters.begin(), clusters.end(), [](const Cluster& c) { return c.armed; }));
    for (Cluster& c : clusters) {
        if (c.armed || c.age < c.hold) continue;
        if (armed + falling.size() >= look.motion_limit) continue;
        if (rng.uniform() < 0.5) {
            c.armed = true;
            ++armed;
        }
    }

    // Fall: a locked piece past its frame and its still moment hops off the board.
    for (const Cluster& c : clusters) {
        if (!c.armed || c.age < c.hold + falls_after) continue;
        Falling f;
        f.cells = points_of(c.cells, cols);
        f.id = c.id;
        f.seed = c.seed;
        f.size = c.size;
        f.body = c.body;
        f.velocity.x = rng.uniform() * 3 - 1.5;
        f.velocity.y = -(rng.uniform() * 1.5 + 1);
        falling.push_back(std::move(f));
    }

    // Remove the pieces that fell, and those whose rest ended without a lock.
    clusters.erase(std::remove_if(clusters.begin(), clusters.end(),
                                  [](const Cluster& c) { return c.age >= c.hold + (c.armed ? falls_after : 0.0); }),
                   clusters.end());

    for (Falling& f : falling) {
        f.velocity.y += gravity * step;
        f.age += step;
        f.pos.x += f.velocity.x * step;
        f.pos.y += f.velocity.y * step;
    }
    // A body is drawn larger than its cells, so it leaves the board three rows later.
    const double bottom = static_cast<double>(rows);
    falling.erase(std::remove_if(falling.begin(), falling.end(),
                                 [&](const Falling& f) {
                                     const double limit = bottom + (f.body ? 3.0 : 0.0);
                                     return std::none_of(f.cells.begin(), f.cells.end(),
                                                         [&](Point p) { return f.pos.y + p.y < limit; });
                                 }),
                  falling.end());

    spawn_clock += step;
    if (spawn_clock >= spawn_every) {
        spawn_clock = 0;
        if (!look.kinds.empty() && clusters.size() < target()) {
            if (std::optional<Cluster> c = spawn()) clusters.push_back(std::move(*c));
        }
    }

    paint_clock += step;
    if (paint_clock >= paint_every) {
        paint_clock = 0;
        paint();
    }
}

namespace {

// The next record of a list being repainted, reusing the storage of the one painted before.
template <typename T>
T& next_record(std::vector<T>& list, size_t& used) {
    if (used == list.size()) list.emplace_back();
    return list[used++];
}

}  // namespace

// Repaints in place: every record is overwritten, but the lists and their cell lists keep their
// storage, so a paint allocates only when the board holds more than it ever did.
void Field::paint() {
    const Rgb glow = look.glow;
    cells.resize(cols * rows);
    for (size_t i = 0; i < cells.size(); ++i) {
        cells[i] = Cell{Motion::with_amount(Motion::breathe, 1.0f), base[i], glow};
    }
    size_t frame_count = 0, solid_count = 0;

    for (const Cluster& c : clusters) {
        Motion motion = motion_of_tone(c.tone);
        float level = 0.4f;
        bool framed = false;
        if (c.armed && c.age >= c.hold + framed_for) {
            motion = Motion{};
            level = 1.0f;
        } else if (c.armed && c.age >= c.hold) {
            level = 1.0f;
            framed = true;
        }
        if (c.body) {
            Solid& s = next_record(solids, solid_count);
            s.cells.assign(c.cells.begin(), c.cells.end());
            s.motion = motion;
            s.id = c.id;
            s.shift = Vec2{};
            s.seed = c.seed;
            s.size = c.size;
            s.level = level;
            s.color = glow;
            s.body = *c.body;
        } else {
            for (const uint32_t i : c.cells)
                cells[i] = Cell{motion, level, glow};
        }
        if (framed) {
            Frame& f = next_record(frames, frame_count);
            f.cells.assign(c.cells.begin(), c.cells.end());
            f.color = glow;
            f.linked = look.constellations && c.kind == Kind::Constellation;
        }
    }

    // Falling pieces are painted last, so they cover the pieces at rest.
    for (const Falling& f : falling) {
        const auto level = static_cast<float>(std::max(1.0 - 0.2 * f.age, 0.4));
        if (f.body) {
            Solid& s = next_record(solids, solid_count);
            s.cells.clear();
            for (const Point p : f.cells)
                s.cells.push_back(static_cast<uint32_t>(p.x + p.y * static_cast<int64_t>(cols)));
            s.motion = Motion{};
            s.id = f.id;
            s.shift = Vec2{static_cast<float>(f.pos.x), static_cast<float>(f.pos.y)};
            s.seed = f.seed;
            s.size = f.size;
            s.level = level;
            s.color = glow;
            s.body = *f.body;
            continue;
        }
        for (const Point p : f.cells) {
            const double px = f.pos.x + p.x;
            const double ix = std::floor(px);
            if (!(ix >= 0 && ix < static_cast<double>(cols))) continue;
            const double py = f.pos.y + p.y;
            const double iy = std::floor(py);
            if (!(iy >= 0 && iy < static_cast<double>(rows))) continue;
            const Vec2 offset{static_cast<float>(px - ix), static_cast<float>(py - iy)};
            const size_t i = static_cast<size_t>(ix) + static_cast<size_t>(iy) * cols;
            cells[i] = Cell{Motion::shifted(offset), level, glow};
        }
    }

    frames.resize(frame_count);
    solids.resize(solid_count);
}

std::optional<Cluster> Field::spawn() {
    const size_t count = cols * rows;
    // Every piece cell and its four neighbours are blocked, so pieces never share an edge.
    std::vector<uint8_t>& blocked = blocked_;
    blocked.assign(count, 0);
    for (const uint32_t i : kept_clear) {
        if (i < count) blocked[i] = 1;
    }
    std::vector<Shape>& pieces = pieces_;
    pieces.resize(clusters.size());
    for (size_t k = 0; k < clusters.size(); ++k) {
        for (const uint32_t i : clusters[k].cells) {
            blocked[i] = 1;
            for_each_neighbour(i, cols, rows, [&](uint32_t n) { blocked[n] = 1; });
        }
        points_of(clusters[k].cells, cols, pieces[k]);
    }
    // A start cell may lie beyond an empty board; it is then never free.
    const auto is_blocked = [&](uint32_t i) { return i >= count || blocked[i] != 0; };

    const Kind kind = pick_kind(look.kinds, rng);
    for (int attempt = 0; attempt < place_tries; ++attempt) {
        const std::optional<Shape> ready = shape(kind, rng);
        std::vector<uint32_t> placed;
        if (!ready) {
            // A blob grows from a free cell into free neighbours, a neighbour of two cells being
            // twice as likely.
            const uint64_t d1 = rng.draw();
            const auto start = static_cast<uint32_t>(count > 0 ? rng.below(count) : 0);
            if (is_blocked(start)) continue;
            const size_t wanted = 3 + d1 % 5;
            placed = {start};
            std::vector<uint32_t> candidates;
            while (placed.size() < wanted) {
                candidates.clear();
                for (const uint32_t i : placed) {
                    for_each_neighbour(i, cols, rows, [&](uint32_t n) {
                        if (!is_blocked(n) && std::find(placed.begin(), placed.end(), n) == placed.end()) {
                            candidates.push_back(n);
                        }
                    });
                }
                if (candidates.empty()) break;
                placed.push_back(candidates[rng.below(candidates.size())]);
                std::sort(placed.begin(), placed.end());
            }
            if (placed.size() < 3) continue;
        } else {
            int32_t w = 0, h = 0;
            for (const Point p : *ready) {
                w = std::max(w, p.x + 1);
                h = std::max(h, p.y + 1);
            }
            const int64_t spare_x = static_cast<int64_t>(cols) - w;
            const int64_t spare_y = static_cast<int64_t>(rows) - h;
            if (spare_x < 0 || spare_y < 0) continue;
            const auto offset_in = [&](int64_t spare) -> int64_t {
                return spare >= 1 ? static_cast<int64_t>(rng.below(static_cast<uint64_t>(spare) + 1)) : 0;
            };
            const int64_t x0 = offset_in(spare_x);
            const int64_t y0 = offset_in(spare_y);
            for (const Point p : *ready) {
                placed.push_back(static_cast<uint32_t>((p.x + x0) + (p.y + y0) * static_cast<int64_t>(cols)));
            }
            if (std::any_of(placed.begin(), placed.end(), is_blocked)) continue;
            std::sort(placed.begin(), placed.end());
        }

        const Shape points = points_of(placed, cols);
        // Ready shapes were tested when they were made.
        if (!ready && is_symbol(points)) continue;
        if (crowds_into_sign(points, pieces)) continue;

        Cluster c;
        c.cells = std::move(placed);
        c.tone = static_cast<uint8_t>(rng.below(5));
        c.hold = rng.uniform() * 6 + 3;
        if (kind != Kind::Constellation && !look.bodies.empty() && rng.uniform() < look.body_chance) {
            c.body = look.bodies[rng.below(look.bodies.size())];
            c.seed = static_cast<float>(rng.uniform());
            c.size = static_cast<float>(rng.uniform() * (1.1 - 0.7) + 0.7);
        }
        c.id = next_id++;
        c.kind = kind;
        return c;
    }
    return std::nullopt;
}
