// SplitMix64: the one random generator. Every part owns its own copy; the order of the
// draws is part of each algorithm, so nothing here may draw behind the caller's back.
#pragma once

#include <cstdint>

struct SplitMix64 {
    uint64_t state = 0;

    // The next 64-bit output.
    uint64_t draw() {
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [0, 1), 53 bits.
    double uniform() { return static_cast<double>(draw() >> 11) * 0x1.0p-53; }
    uint64_t bit() { return draw() & 1u; }
    // draw mod n; n must not be 0.
    uint64_t below(uint64_t n) { return draw() % n; }
    // a + (b - a) * uniform, in f64.
    double range(double a, double b) { return a + (b - a) * uniform(); }
};
