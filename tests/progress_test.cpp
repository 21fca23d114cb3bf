/*
 * Tests the progress line with a clock set by hand and output collected in a string, so that
 * timing and exact text, control codes included, can be checked without waiting. The callbacks
 * given to Progress point into the Fake, which must outlive it. Leaving a Progress's scope is
 * itself a tested step, as that is when a drawn line is erased.
 */
#include "progress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Fake {
    double now = 100;
    std::string out;
    Progress make(bool shown, std::optional<uint64_t> seed = std::nullopt) {
        return Progress(
            "pictures", 20, seed, shown, [this] { return now; }, [this](const std::string& t) { out += t; });
    }
};

}  // namespace

TEST(Progress, AppearsAfterTwoSecondsWithTimeLeftAndIsErasedAtTheEnd) {
    Fake f;
    {
        Progress p = f.make(true, 1234);
        f.now = 101.9;
        p.update(3);
        EXPECT_EQ(f.out, "");  // short work shows nothing
        f.now = 104;           // 4 s for 5 of 20: 12 s left
        p.update(5);
        EXPECT_EQ(f.out, "\rnorvy-saver: 5 of 20 pictures, 12 s left, seed 1234\033[K");
        f.out.clear();
        f.now = 104.1;  // redrawn at most four times a second
        p.update(6);
        EXPECT_EQ(f.out, "");
        f.now = 104.3;
        p.update(6);
        EXPECT_NE(f.out.find("6 of 20 pictures"), std::string::npos);
        f.out.clear();
    }
    EXPECT_EQ(f.out, "\r\033[K");
}

TEST(Progress, NothingWhenNotATerminalOrNeverDrawn) {
    Fake f;
    {
        Progress p = f.make(false, 1234);
        f.now = 200;
        p.update(10);
    }
    {
        Progress quick = f.make(true);
        quick.update(20);
    }
    EXPECT_EQ(f.out, "");
}

TEST(Progress, SeedOnlyWhenItCameFromTheClockAndNoTimeBeforeTheFirstPiece) {
    Fake f;
    Progress p = f.make(true);
    f.now = 103;
    p.update(0);
    EXPECT_EQ(f.out, "\rnorvy-saver: 0 of 20 pictures\033[K");
}

// Seconds are rounded up before they are split into units, so 59.5 becomes 60 and reads as a full
// minute. From an hour on, seconds are dropped: 7503 gives 2 h 5 min.
TEST(Progress, TimeLeftInTheUnitsThatFit) {
    EXPECT_EQ(time_left(0), "0 s");
    EXPECT_EQ(time_left(11.2), "12 s");
    EXPECT_EQ(time_left(59.5), "1 min 0 s");
    EXPECT_EQ(time_left(337), "5 min 37 s");
    EXPECT_EQ(time_left(3600 * 2 + 60 * 5 + 3), "2 h 5 min");
}
