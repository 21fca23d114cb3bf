// Small plain value types shared by the scene code and the sprite record.
#pragma once

struct Vec2 {
    float x = 0, y = 0;
    friend bool operator==(Vec2 lhs, Vec2 rhs) { return lhs.x == rhs.x && lhs.y == rhs.y; }
    friend bool operator!=(Vec2 lhs, Vec2 rhs) { return !(lhs == rhs); }
};

struct Vec4 {
    float x = 0, y = 0, z = 0, w = 0;
    friend bool operator==(Vec4 lhs, Vec4 rhs) {
        return lhs.x == rhs.x && lhs.y == rhs.y && lhs.z == rhs.z && lhs.w == rhs.w;
    }
    friend bool operator!=(Vec4 lhs, Vec4 rhs) { return !(lhs == rhs); }
};

// A colour in the display's own (sRGB-encoded) values.
struct Rgb {
    float r = 0, g = 0, b = 0;
    friend bool operator==(Rgb lhs, Rgb rhs) { return lhs.r == rhs.r && lhs.g == rhs.g && lhs.b == rhs.b; }
    friend bool operator!=(Rgb lhs, Rgb rhs) { return !(lhs == rhs); }
};
