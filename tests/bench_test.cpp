/*
 * Checks the benchmark's arithmetic and its timing loop without a real clock or renderer. The
 * frame count and the printed line are compared with fixed results, while time_frames runs on a
 * Show with a draw callback and a clock that the test supplies. In the timing tests both callbacks
 * share one FakeTime: the draw moves the time on and the clock reads it, so a frame lasts as long
 * as the test says.
 */
#include "bench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "snapshot.h"

TEST(Bench, FrameCount) {
    // Sixty frames a second: 30 s gives 1800, while 0.05 s would give 3 and is raised to the least
    // count, 6.
    EXPECT_EQ(bench_frames(30), 1800u);
    EXPECT_EQ(bench_frames(0.05), 6u);
    EXPECT_EQ(bench_frames(0), 6u);
    EXPECT_EQ(bench_frames(-2), 6u);
    EXPECT_EQ(bench_frames(std::nan("")), 6u);
    EXPECT_EQ(bench_frames(0.125), 8u);  // 7.5 rounds away from zero
    EXPECT_EQ(bench_frames(std::numeric_limits<double>::infinity()), std::numeric_limits<uint64_t>::max());
}

TEST(Bench, Line) {
    // The rate comes from the mean, not the slowest frame: 1000 / 2.41 = 414.9, printed as 415.
    EXPECT_EQ(bench_line(3840, 2160, {2.41, 3.97}), "3840x2160: 2.41 ms a frame, slowest 3.97 ms (415 fps at most)");
    EXPECT_EQ(bench_line(1920, 1080, {0.5, 0.5}), "1920x1080: 0.50 ms a frame, slowest 0.50 ms (2000 fps at most)");
}

namespace {

// A clock that moves by the given frame times: each draw takes the next duration.
struct FakeTime {
    std::vector<double> frame_ms;
    double t = 0;
    size_t frame = 0;
};

}  // namespace

TEST(Bench, WarmUpFramesAreNotCounted) {
    FakeTime time;
    // Five slow warm-up draws, then the counted ones: (2 + 4 + 9) / 3 = 5. One counted 100 would
    // spoil both figures.
    time.frame_ms = {100, 100, 100, 100, 100, 2, 4, 9};
    Show show = Show::starting(1, SceneId::zen, Season::winter, true);
    const FrameDrawer draw = [&](const std::vector<Instance>& sprites) -> std::optional<std::string> {
        EXPECT_FALSE(sprites.empty());
        time.t += time.frame_ms[time.frame++] / 1000.0;
        return std::nullopt;
    };
    const auto result = time_frames(8, show, 64, 48, 1, draw, [&] { return time.t; });
    ASSERT_TRUE(std::holds_alternative<BenchResult>(result));
    EXPECT_NEAR(std::get<BenchResult>(result).mean_ms, 5.0, 1e-6);
    EXPECT_NEAR(std::get<BenchResult>(result).slowest_ms, 9.0, 1e-6);
    // The show advances during warm-up too, so its clock has made all eight steps.
    EXPECT_NEAR(show.current().clock, 8 * show_step, 1e-12);
}

TEST(Bench, SixFramesCountOneAndAFailureStops) {
    FakeTime time;
    // After five warm-up draws only the 7 is left to count, so mean and slowest are the same
    // frame.
    time.frame_ms = {1, 1, 1, 1, 1, 7};
    Show show = Show::starting(1, SceneId::drift, Season::winter, true);
    const auto ok = time_frames(
        6, show, 64, 48, 1,
        [&](const std::vector<Instance>&) -> std::optional<std::string> {
            time.t += time.frame_ms[time.frame++] / 1000.0;
            return std::nullopt;
        },
        [&] { return time.t; });
    ASSERT_TRUE(std::holds_alternative<BenchResult>(ok));
    EXPECT_NEAR(std::get<BenchResult>(ok).mean_ms, std::get<BenchResult>(ok).slowest_ms, 1e-9);

    int calls = 0;
    const auto failed = time_frames(
        10, show, 64, 48, 1,
        [&](const std::vector<Instance>&) -> std::optional<std::string> {
            // The third draw fails; calls staying at 3 shows that no frame is drawn after a
            // failure.
            return ++calls == 3 ? std::optional<std::string>("lost") : std::nullopt;
        },
        [] { return 0.0; });
    ASSERT_TRUE(std::holds_alternative<std::string>(failed));
    EXPECT_EQ(std::get<std::string>(failed), "lost");
    EXPECT_EQ(calls, 3);
}
