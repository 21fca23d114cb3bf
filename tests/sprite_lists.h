// Helpers the scene tests share for looking at sprite lists.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "sprite.h"

// The sprites of one kind, in list order.
inline std::vector<Instance> of_kind(const std::vector<Instance>& list, SpriteKind kind) {
    std::vector<Instance> out;
    for (const Instance& s : list) {
        if (s.kind.x == code(kind)) out.push_back(s);
    }
    return out;
}

// The lists hold the same bytes, as the GPU would receive them.
inline bool same_bytes(const std::vector<Instance>& a, const std::vector<Instance>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Instance)) == 0);
}

// Every number finite, half sizes positive, alpha within 0..1: what the renderer can draw.
inline void expect_sane(const std::vector<Instance>& list, const char* what, int frame) {
    for (size_t k = 0; k < list.size(); ++k) {
        const Instance& s = list[k];
        const float* f = &s.center.x;
        for (int j = 0; j < 16; ++j)
            ASSERT_TRUE(std::isfinite(f[j])) << what << " frame " << frame << " sprite " << k;
        ASSERT_GT(s.half.x, 0) << what << " frame " << frame << " sprite " << k << " kind " << s.kind.x;
        ASSERT_GT(s.half.y, 0) << what << " frame " << frame << " sprite " << k << " kind " << s.kind.x;
        ASSERT_GE(s.color.w, 0) << what << " frame " << frame << " sprite " << k << " kind " << s.kind.x;
        ASSERT_LE(s.color.w, 1) << what << " frame " << frame << " sprite " << k << " kind " << s.kind.x;
    }
}
