// Helpers the scene tests share for looking at sprite lists.
#pragma once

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
