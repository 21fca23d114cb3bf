/*
 * Checks how seconds become a count of fixed show steps, how a sequence gets its targets and file
 * names, and how run_snapshots drives a Show through them. The run tests render nothing: a
 * Recorder supplies a writer that logs each path with the show's clock at that moment. The writer
 * reads the clock through a pointer, so rec.show must point at the Show being run before the first
 * picture.
 */
#include "snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(SnapshotSteps, StepCountRoundsAndRaisesToOne) {
    struct Case {
        double seconds;
        uint64_t steps;
    };
    // At 60 steps a second 0.05 s is 3 steps, and 1/120 s is half a step, rounded up to 1. Zero,
    // negative and NaN times also give 1, so a picture always follows at least one step.
    const Case cases[] = {
        {30, 1800},
        {2, 120},
        {0, 1},
        {-3, 1},
        {0.05, 3},
        {1.0 / 120, 1},
        {0.025, 2},  // 1.5 rounds away from zero
        {std::nan(""), 1},
        {-std::numeric_limits<double>::infinity(), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(step_count(c.seconds), c.steps) << c.seconds;
    // Counts too large for 64 bits stop at the maximum; converting such a double straight to an
    // integer would be undefined.
    EXPECT_EQ(step_count(std::numeric_limits<double>::infinity()), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(step_count(1e300), std::numeric_limits<uint64_t>::max());
}

TEST(SnapshotSteps, SequenceTargets) {
    // Both ends are included: 0, 1 and 2 s become 0, 60 and 120 steps, and the 0 is raised to 1.
    EXPECT_EQ(sequence_targets(3, 0, 2), (std::vector<uint64_t>{1, 60, 120}));
    EXPECT_EQ(sequence_targets(3, 0, 30), (std::vector<uint64_t>{1, 900, 1800}));
    // A start later than the end gives falling targets; they are not sorted here.
    EXPECT_EQ(sequence_targets(3, 10, 0), (std::vector<uint64_t>{600, 300, 1}));
    EXPECT_EQ(sequence_targets(2, 1, 1), (std::vector<uint64_t>{60, 60}));
}

TEST(SnapshotSteps, NamesAndStems) {
    EXPECT_EQ(sequence_stem("out.png"), "out");
    EXPECT_EQ(sequence_stem("a/b.c.png"), "a/b.c");
    EXPECT_EQ(sequence_stem("shot"), "shot");
    // Only a dot in the last path component starts an extension, and a leading dot belongs to the
    // name.
    EXPECT_EQ(sequence_stem("dir.d/shot"), "dir.d/shot");
    EXPECT_EQ(sequence_stem(".hidden"), ".hidden");
    EXPECT_EQ(sequence_name("out", 0), "out_00.png");
    EXPECT_EQ(sequence_name("out", 7), "out_07.png");
    EXPECT_EQ(sequence_name("out", 99), "out_99.png");
    // Two digits are a minimum width, so larger numbers grow instead of being cut.
    EXPECT_EQ(sequence_name("out", 100), "out_100.png");
    EXPECT_EQ(sequence_name("out", 119), "out_119.png");
}

namespace {

struct Written {
    std::string path;
    double clock;
    size_t sprites;
};

// Records what would be written, and the show's clock at that moment, instead of rendering.
struct Recorder {
    std::vector<Written> files;
    const Show* show = nullptr;
    // No list reaches this size, so by default no write fails.
    size_t fail_at = SIZE_MAX;

    // The lambda holds this, so the Recorder must outlive the writer and stay where it is.
    PictureWriter writer() {
        return [this](const std::string& path, uint32_t, uint32_t,
                      const std::vector<Instance>& sprites) -> std::optional<std::string> {
            // A refused picture is not logged, so the size stays at fail_at and later calls are
            // refused too.
            if (files.size() == fail_at) return std::string("No such file or directory");
            files.push_back({path, show->current().clock, sprites.size()});
            return std::nullopt;
        };
    }
};

SnapshotJob job(std::string path, double seconds, uint64_t frames, double from) {
    SnapshotJob j;
    j.path = std::move(path);
    j.width = 64;
    j.height = 48;
    j.scale = 1;
    j.seconds = seconds;
    j.frames = frames;
    j.from = from;
    return j;
}

}  // namespace

TEST(SnapshotRun, OnePictureAfterTheRoundedSteps) {
    // Zero frames and one frame both mean a single picture under the path as given, without a
    // number.
    for (uint64_t frames : {0u, 1u}) {
        Show show = Show::starting(3, SceneId::zen, Season::winter, false);
        Recorder rec;
        rec.show = &show;
        ASSERT_FALSE(run_snapshots(job("out.png", 2, frames, 0), show, rec.writer()));
        ASSERT_EQ(rec.files.size(), 1u);
        EXPECT_EQ(rec.files[0].path, "out.png");
        EXPECT_NEAR(rec.files[0].clock, 2.0, 1e-9);
    }
    Show show = Show::starting(3, SceneId::zen, Season::winter, false);
    Recorder rec;
    rec.show = &show;
    ASSERT_FALSE(run_snapshots(job("out.png", -3, 1, 0), show, rec.writer()));
    EXPECT_NEAR(rec.files.at(0).clock, show_step, 1e-12);
}

TEST(SnapshotRun, SequenceOnlyMovesForward) {
    Show show = Show::starting(3, SceneId::calm, Season::winter, false);
    Recorder rec;
    rec.show = &show;
    // The targets are 600, 300 and 1, but a show cannot step back: the first picture takes it to
    // 10 s and the other two are written there.
    ASSERT_FALSE(run_snapshots(job("seq/shot", 0, 3, 10), show, rec.writer()));
    ASSERT_EQ(rec.files.size(), 3u);
    EXPECT_EQ(rec.files[0].path, "seq/shot_00.png");
    EXPECT_EQ(rec.files[2].path, "seq/shot_02.png");
    for (const Written& w : rec.files)
        EXPECT_NEAR(w.clock, 10.0, 1e-9);
}

TEST(SnapshotRun, FirstFailureStops) {
    Show show = Show::starting(3, SceneId::zen, Season::winter, false);
    Recorder rec;
    rec.show = &show;
    rec.fail_at = 1;
    const auto error = run_snapshots(job("out.png", 1, 5, 0), show, rec.writer());
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "No such file or directory");
    EXPECT_EQ(rec.files.size(), 1u);
}

// The progress hook hears of long stretches of steps as they go and of every picture once written.
TEST(SnapshotRun, ProgressCountsStepsAndPictures) {
    Show show = Show::starting(3, SceneId::drift, Season::winter, true);
    Recorder rec;
    rec.show = &show;
    std::vector<std::pair<uint64_t, uint64_t>> heard;
    // Each pair holds the steps taken and the pictures written so far. Stretches are counted from
    // the start of the run, not from the last picture: after 1200 the next report comes at 2048,
    // not 2224.
    ASSERT_FALSE(run_snapshots(job("p.png", 40, 3, 0), show, rec.writer(),
                               [&](uint64_t steps, uint64_t pictures) { heard.emplace_back(steps, pictures); }));
    // Targets 1, 1200 and 2400: a report each 1024 steps and one after each picture.
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {{1, 1}, {1024, 1}, {1200, 2}, {2048, 2}, {2400, 3}};
    EXPECT_EQ(heard, expected);
}
