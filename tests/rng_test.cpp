/*
 * Pins the generator's raw output for two fixed seeds, then checks that each derived draw consumes
 * one raw draw and that uniform values stay in range.
 */
#include "rng.h"

#include <gtest/gtest.h>

TEST(SplitMix64, FirstOutputsArePinned) {
    SplitMix64 zero{0};
    EXPECT_EQ(zero.draw(), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(zero.draw(), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(zero.draw(), 0x06C45D188009454Full);
    SplitMix64 one{1};
    EXPECT_EQ(one.draw(), 0x910A2DEC89025CC1ull);
}

TEST(SplitMix64, DerivedDrawsUseOneStepEach) {
    SplitMix64 a{42}, b{42};
    const uint64_t d = b.draw();
    EXPECT_EQ(a.uniform(), static_cast<double>(d >> 11) * 0x1.0p-53);
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.bit(), b.draw() & 1u);
    EXPECT_EQ(a.below(7), b.draw() % 7);
    // Three draws advance the state by three increments, with unsigned arithmetic wrapping modulo
    // 2^64.
    EXPECT_EQ(a.state, 42 + 3 * 0x9E3779B97F4A7C15ull);
}

TEST(SplitMix64, UniformStaysBelowOne) {
    SplitMix64 r{0xFFFFFFFFFFFFFFFFull};
    for (int i = 0; i < 100000; ++i) {
        const double u = r.uniform();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}
