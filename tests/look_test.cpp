/*
 * Checks the scene and season values against tables written out here: names to ids, Unix times to
 * seasons, and the Look built from a scene, a season and a visit number. The tests share no state;
 * each builds its inputs and compares the returned fields. The season scene is swept over the
 * seasons and the moon scene over visits, while a further test holds the other five scenes
 * independent of both. Numbers are compared exactly, so a changed table value has to be changed
 * here as well.
 */
#include "look.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Turns a calendar date into Unix seconds, read as UTC so that the machine's time zone cannot move
// a boundary date into the next month. std::tm counts years from 1900 and months from 0, hence the
// subtractions: 1 January 1970 at hour 0 gives 0.
int64_t unix_seconds(int year, int month, int day, int hour = 12) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
#ifdef _WIN32
    // This returns -1 for dates before 1970, where timegm gives the true negative count. The 1969
    // check below gets a negative time either way.
    return static_cast<int64_t>(_mkgmtime(&tm));
#else
    return static_cast<int64_t>(timegm(&tm));
#endif
}

}  // namespace

// The position in these lists is the scene's numeric value, so reordering them would fail the
// test.
TEST(SceneId, NamedTakesOnlyExactLowerCaseNames) {
    const char* names[] = {"zen", "season", "night", "calm", "dusk", "moon", "drift"};
    const char* reports[] = {"Zen", "Season", "Night", "Calm", "Dusk", "Moon", "Drift"};
    for (uint8_t i = 0; i < 7; ++i) {
        // An assertion, since the next line dereferences the optional.
        ASSERT_TRUE(SceneId::named(names[i]));
        EXPECT_EQ(SceneId::named(names[i])->value, i);
        EXPECT_EQ(SceneId{i}.report_name(), reports[i]);
    }
    // Near misses: another case, a trailing space or newline, a bare first letter and nothing at
    // all. A lookup that trims, folds case or accepts prefixes would let one through.
    for (const char* bad : {"Zen", "zen ", "z", "", "DRIFT", "drift\n"}) {
        EXPECT_FALSE(SceneId::named(bad)) << bad;
    }
}

// Seasons change at 0:00 UTC on the first of March, June, September and December, so the 2026
// dates come in pairs around each change. The other years test leap days: 29 February exists in
// 2024 and 2000 but not in 2100, where counting one would make 1 March still read as winter.
TEST(Season, FromTheCalendarOnBoundaryDates) {
    struct Case {
        int year, month, day, hour;
        Season season;
    };
    const Case cases[] = {
        {2026, 2, 28, 23, Season::winter}, {2026, 3, 1, 0, Season::spring},    {2024, 2, 29, 12, Season::winter},
        {2026, 5, 31, 23, Season::spring}, {2026, 6, 1, 0, Season::summer},    {2026, 8, 31, 23, Season::summer},
        {2026, 9, 1, 0, Season::autumn},   {2026, 11, 30, 23, Season::autumn}, {2026, 12, 1, 0, Season::winter},
        {2027, 1, 1, 0, Season::winter},   {1970, 1, 1, 0, Season::winter},    {2100, 3, 1, 0, Season::spring},
        {2000, 2, 29, 23, Season::winter},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Season::at(unix_seconds(c.year, c.month, c.day, c.hour)), c.season)
            << c.year << "-" << c.month << "-" << c.day;
    }
    // A clock before 1970 reads as 1 January 1970: winter, even on a summer date.
    EXPECT_EQ(Season::at(unix_seconds(1969, 7, 1)), Season::winter);
    EXPECT_EQ(Season::at(-1), Season::winter);
}

TEST(Season, NextWrapsAndNamesRoundTrip) {
    EXPECT_EQ(Season::winter.next(), Season::spring);
    // The step after the last season wraps round to the first.
    EXPECT_EQ(Season::autumn.next(), Season::winter);
    for (const char* name : {"winter", "spring", "summer", "autumn"}) {
        ASSERT_TRUE(Season::named(name));
        EXPECT_EQ(Season::named(name)->name(), name);
    }
    EXPECT_FALSE(Season::named("fall"));
}

TEST(Look, SeasonSceneFollowsTheSeason) {
    struct Case {
        Season season;
        std::vector<uint8_t> kinds;
        std::vector<uint8_t> bodies;
        Rgb glow;
    };
    // The season's own kind comes first, then kind 0, then the rest in ascending order. Weights go
    // by position, so summer gives kind 1 a weight of 1.0, kind 0 gets 0.6 and the other four 0.22
    // each.
    const Case cases[] = {
        {Season::winter, {5, 0, 1, 2, 3, 4}, {1, 1, 2, 0}, {0.58f, 0.859f, 1.0f}},
        {Season::spring, {3, 0, 1, 2, 4, 5}, {5, 5, 3, 9}, {0.4f, 0.8f, 0.4f}},
        {Season::summer, {1, 0, 2, 3, 4, 5}, {8, 8, 7, 3}, {0.98f, 0.68f, 0.22f}},
        {Season::autumn, {2, 0, 1, 3, 4, 5}, {6, 6, 4, 9}, {0.92f, 0.42f, 0.38f}},
    };
    for (const Case& c : cases) {
        // The visit must make no difference here; 2 is among them because it is a warm visit for
        // the moon scene.
        for (uint64_t visit : {0u, 1u, 2u, 7u}) {
            const Look look = Look::of(SceneId::season, c.season, visit);
            // Stops before the loop below can index past a shorter list.
            ASSERT_EQ(look.kinds.size(), 6u);
            const double weights[] = {1.0, 0.6, 0.22, 0.22, 0.22, 0.22};
            for (size_t i = 0; i < 6; ++i) {
                EXPECT_EQ(look.kinds[i].kind.value, c.kinds[i]);
                EXPECT_EQ(look.kinds[i].weight, weights[i]);
            }
            // Repeated bodies are part of the table, so the whole list is compared, order and
            // duplicates included.
            EXPECT_EQ(look.bodies, c.bodies);
            EXPECT_EQ(look.glow, c.glow);
            EXPECT_EQ(look.body_chance, 0.22);
            EXPECT_EQ(look.cells_per_cluster, 120u);
            EXPECT_FALSE(look.sky);
        }
    }
}

TEST(Look, MoonIsWarmEveryThirdVisit) {
    for (uint64_t visit = 0; visit < 9; ++visit) {
        const Look look = Look::of(SceneId::moon, Season::summer, visit);
        ASSERT_TRUE(look.sky && look.sky->moon_tint);
        // Visits count from 0, so 2, 5 and 8 are the warm ones. Tint and glow have to switch
        // together.
        const bool warm = visit % 3 == 2;
        const Rgb tint = warm ? Rgb{0.86f, 0.42f, 0.3f} : Rgb{0.97f, 0.96f, 0.93f};
        const Rgb glow = warm ? Rgb{0.78f, 0.3f, 0.22f} : Rgb{0.8f, 0.85f, 0.94f};
        EXPECT_EQ(*look.sky->moon_tint, tint) << visit;
        EXPECT_EQ(look.glow, glow) << visit;
    }
}

TEST(Look, OtherScenesIgnoreSeasonAndVisit) {
    for (uint8_t s = 0; s < 7; ++s) {
        // These two depend on the season or the visit and have tests of their own above.
        if (s == SceneId::season.value || s == SceneId::moon.value) continue;
        const Look first = Look::of(SceneId{s}, Season::winter, 0);
        for (uint8_t season = 0; season < 4; ++season) {
            // Visit 5 is a warm one (5 % 3 is 2) and the baseline's visit 0 is not, so moon
            // behaviour leaking into another scene's glow would show.
            const Look other = Look::of(SceneId{s}, Season{season}, 5);
            EXPECT_EQ(other.glow, first.glow);
            EXPECT_EQ(other.kinds.size(), first.kinds.size());
            EXPECT_EQ(other.bodies, first.bodies);
            EXPECT_EQ(other.dot_shade, first.dot_shade);
            EXPECT_EQ(other.sky.has_value(), first.sky.has_value());
        }
    }
}

TEST(Look, SceneTables) {
    const Look zen = Look::of(SceneId::zen, Season::winter, 0);
    EXPECT_EQ(zen.kinds.size(), 1u);
    EXPECT_EQ(zen.glow, (Rgb{0.36f, 0.92f, 0.82f}));
    EXPECT_FALSE(zen.sky);

    const Look night = Look::of(SceneId::night, Season::winter, 0);
    EXPECT_TRUE(night.constellations);
    EXPECT_EQ(night.dot_shade, 0.35f);
    EXPECT_EQ(night.rest_level[0], 0.025f);
    ASSERT_TRUE(night.sky);
    EXPECT_TRUE(night.sky->streaks);
    EXPECT_FALSE(night.sky->moon_tint);

    const Look calm = Look::of(SceneId::calm, Season::winter, 0);
    EXPECT_EQ(calm.cell_scale, 1.6);
    EXPECT_EQ(calm.motion_limit, 1u);
    EXPECT_EQ(calm.bodies, (std::vector<uint8_t>{3, 3, 4, 1}));

    const Look dusk = Look::of(SceneId::dusk, Season::winter, 0);
    // Both optionals are checked in this order because the low light sits inside the sky and is
    // dereferenced next.
    ASSERT_TRUE(dusk.sky && dusk.sky->low_light);
    EXPECT_EQ(dusk.sky->low_light->alpha[0], 1.0f);
    EXPECT_EQ(dusk.sky->low_light->alpha[1], 0.35f);
    EXPECT_EQ(dusk.sky->star_fade[1], 0.55f);
    EXPECT_EQ(dusk.sky->speed, 0.7f);

    const Look drift = Look::of(SceneId::drift, Season::winter, 0);
    // Drift has no kinds and no dots, so code that picks from the kinds must cope with an empty
    // list.
    EXPECT_TRUE(drift.kinds.empty());
    EXPECT_FALSE(drift.dots_on);
    ASSERT_TRUE(drift.sky);
    EXPECT_EQ(drift.sky->looks, (std::vector<uint8_t>{3, 4, 1, 5, 0, 6}));
    EXPECT_EQ(drift.sky->speed, 3.0f);
}
