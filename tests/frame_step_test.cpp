// The frame step every on-screen front end takes: the time since the last frame, the show advanced
// by it in points, drawn at the scale.
#include "frame_step.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "sprite_lists.h"

namespace {

TEST(SecondsSince, IsZeroWithoutALastFrameOrForOneAhead) {
    const int64_t now = 5'000'000'000;
    EXPECT_EQ(seconds_since(std::nullopt, now), 0.0);
    EXPECT_EQ(seconds_since(now + 5'000'000, now), 0.0);
    EXPECT_EQ(seconds_since(now, now), 0.0);
    EXPECT_EQ(seconds_since(now - 1'500'000'000, now), 1.5);
    EXPECT_EQ(seconds_since(now - 2'000'000'001, now), 2.000000001);
}

TEST(StepFrame, AdvancesByTheTimeSinceTheLastFrameInPointsAndDrawsAtTheScale) {
    const uint64_t seed = 42;
    Show shown(seed), expected(seed);
    std::optional<int64_t> last;
    std::vector<float> scales;
    std::vector<double> clocks;
    const DrawFrame draw = [&](const Show& show, float scale) {
        scales.push_back(scale);
        clocks.push_back(show.current().clock);
        return scales.size() != 2;  // the second frame is not presented
    };

    // The first frame advances by 0 s; 2880 x 1800 pixels at scale 2 are 1440 x 900 points.
    FrameStep f = step_frame(shown, last, 7'000'000'000, 2880, 1800, 2.0f, draw);
    EXPECT_EQ(f.dt, 0.0);
    EXPECT_TRUE(f.presented);
    EXPECT_EQ(last, 7'000'000'000);
    expected.advance(0, 1440, 900);
    EXPECT_TRUE(same_bytes(shown.sprites(1440, 900, 2), expected.sprites(1440, 900, 2)));

    f = step_frame(shown, last, 7'050'000'000, 2880, 1800, 2.0f, draw);
    EXPECT_DOUBLE_EQ(f.dt, 0.05);
    EXPECT_FALSE(f.presented);
    expected.advance(0.05, 1440, 900);
    EXPECT_TRUE(same_bytes(shown.sprites(1440, 900, 2), expected.sprites(1440, 900, 2)));

    // A clock that went back gives 0; a long pause is clamped by the show itself.
    f = step_frame(shown, last, 7'000'000'000, 2880, 1800, 2.0f, draw);
    EXPECT_EQ(f.dt, 0.0);
    f = step_frame(shown, last, 19'000'000'000, 2880, 1800, 2.0f, draw);
    EXPECT_EQ(f.dt, 12.0);
    expected.advance(0, 1440, 900);
    expected.advance(0.1, 1440, 900);
    EXPECT_TRUE(same_bytes(shown.sprites(1440, 900, 2), expected.sprites(1440, 900, 2)));
    EXPECT_EQ(scales, (std::vector<float>{2, 2, 2, 2}));
}

}  // namespace
