#include "board.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Truncates a non-negative quotient to a count; huge values saturate instead of wrapping.
size_t count_of(double q) {
    constexpr double cap = static_cast<double>(std::numeric_limits<uint32_t>::max());
    return static_cast<size_t>(std::min(std::floor(q), cap));
}

}  // namespace

Geometry Geometry::of(float w, float h, double cell_scale) {
    // Not a number, or infinite, would make the counts undefined: no usable drawable.
    if (!(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h)) return with_grid(w, h, 0, 0);
    const double W = w, H = h;
    const double k = std::isnan(cell_scale) ? 1.0 : std::max(cell_scale, 1.0);
    const double c = std::max(std::min(W, H) / 28.0, std::sqrt(W * H / 1800.0)) * k;
    const size_t cols = std::max<size_t>(count_of(W / c), 3);
    const size_t rows = std::max<size_t>(count_of(H / c), 3);
    return with_grid(w, h, cols, rows);
}

Geometry Geometry::with_grid(float w, float h, size_t cols, size_t rows) {
    Geometry g;
    g.cols = cols;
    g.rows = rows;
    g.pitch =
        std::min(w / static_cast<float>(std::max<size_t>(cols, 1)), h / static_cast<float>(std::max<size_t>(rows, 1)));
    g.origin = {(w - g.pitch * static_cast<float>(cols)) * 0.5f, (h - g.pitch * static_cast<float>(rows)) * 0.5f};
    return g;
}
