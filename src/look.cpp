/*
 * Turns a scene, a season and a visit number into the settings for one showing, and converts scene
 * and season names to ids and back. An id is simply a position in the tables here, so their order
 * ties the names, the per-season rows and the cases of Look::of together. The season can come from
 * a name or from the clock, by way of a day count and its month. Look::of then starts from a
 * default Look and overrides what the chosen scene needs.
 */
#include "look.h"

#include <ctime>

namespace {

// The order must match scene_reports and the case numbers in Look::of; moving one entry alone
// would give a name another scene's look.
constexpr std::string_view scene_names[] = {"zen", "season", "night", "calm", "dusk", "moon", "drift"};
constexpr std::string_view scene_reports[] = {"Zen", "Season", "Night", "Calm", "Dusk", "Moon", "Drift"};
// Winter comes first because Season::at gives 0 for December to February. The per-season tables
// below follow the same order.
constexpr std::string_view season_names[] = {"winter", "spring", "summer", "autumn"};

// Civil month (1..12) of a day count since 1970-01-01, proleptic Gregorian, March-based years.
int64_t month_of(int64_t days) {
    // Expects days >= 0, because % would give a negative remainder; Season::at clamps for this.
    // Day 0 gives doe 135080, yoe 369, doy 306 and mp 10, which is month 1, January.
    const int64_t z = days + 719468;
    const int64_t doe = z % 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // Day of a year that starts on 1 March, so a leap day falls at its very end and shifts no
    // month.
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Five months from March on make 31 + 30 + 31 + 30 + 31 = 153 days. mp counts from March = 0,
    // so 10 and 11 are January and February.
    const int64_t mp = (5 * doy + 2) / 153;
    return mp < 10 ? mp + 3 : mp - 9;
}

std::vector<KindWeight> season_kinds(Season season) {
    // Indexed by the season's value, which must be below 4; Look::of reduces it before the call.
    static constexpr Kind own[] = {Kind::Constellation, Kind::Diagonal, Kind::Line, Kind::Tee};
    const Kind first = own[season.value];
    std::vector<KindWeight> kinds{{first, 1.0}, {Kind::Blob, 0.6}};
    for (uint8_t k = 1; k <= 5; ++k) {
        // The season's own kind is already in the list at full weight and must not be added twice.
        if (k != first.value) kinds.push_back({Kind{k}, 0.22});
    }
    return kinds;
}

}  // namespace

// The match is exact and case-sensitive: "zen" is found, "Zen" is not.
std::optional<SceneId> SceneId::named(std::string_view name) {
    for (uint8_t i = 0; i < count; ++i) {
        if (scene_names[i] == name) return SceneId{i};
    }
    return std::nullopt;
}

std::string_view SceneId::report_name() const { return scene_reports[value % count]; }
std::string_view SceneId::name() const { return scene_names[value % count]; }

std::optional<Season> Season::named(std::string_view name) {
    for (uint8_t i = 0; i < 4; ++i) {
        if (season_names[i] == name) return Season{i};
    }
    return std::nullopt;
}

// The remainder keeps an out-of-range value inside the table: 5 reads as spring.
std::string_view Season::name() const { return season_names[value % 4]; }

Season Season::at(int64_t unix_seconds) {
    // Times before 1970 count as day 0, so they give winter. Days change at midnight UTC, not
    // local time.
    const int64_t days = (unix_seconds < 0 ? 0 : unix_seconds) / 86400;
    // December becomes 0 and joins January and February: 12, 1 and 2 give 0, 3 to 5 give 1, and 9
    // to 11 give 3.
    return Season{static_cast<uint8_t>((month_of(days) % 12) / 3)};
}

Season Season::now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return at(static_cast<int64_t>(ts.tv_sec));
}

Look Look::of(SceneId scene, Season season, uint64_t visit) {
    Look look;
    const Rgb teal{0.36f, 0.92f, 0.82f};
    const Rgb pale{0.84f, 0.9f, 1.0f};
    // Stands for zen, season and drift; the other scenes replace it.
    look.rest_level = {0.08f, 0.17f};
    switch (scene.value) {
        case 0:  // zen
            look.kinds = {{Kind::Blob, 1.0}};
            look.cells_per_cluster = 100;
            look.glow = teal;
            break;
        case 1: {  // season
            static const std::vector<uint8_t> bodies[] = {{1, 1, 2, 0}, {5, 5, 3, 9}, {8, 8, 7, 3}, {6, 6, 4, 9}};
            static constexpr Rgb glows[] = {
                {0.58f, 0.859f, 1.0f}, {0.4f, 0.8f, 0.4f}, {0.98f, 0.68f, 0.22f}, {0.92f, 0.42f, 0.38f}};
            // Reduced once here, so all three lookups by season stay in bounds.
            const uint8_t s = season.value % 4;
            look.kinds = season_kinds(Season{s});
            look.bodies = bodies[s];
            look.body_chance = 0.22;
            look.cells_per_cluster = 120;
            look.glow = glows[s];
            break;
        }
        case 2: {  // night
            look.kinds = {{Kind::Constellation, 1.0}, {Kind::Line, 0.15}, {Kind::Blob, 0.12}};
            look.rest_level = {0.025f, 0.07f};
            look.cells_per_cluster = 130;
            look.constellations = true;
            look.glow = pale;
            look.dot_shade = 0.35f;
            SkyLook sky;
            sky.star_fade = {0.9f, 0.9f};
            sky.speed = 1.0f;
            sky.streaks = true;
            look.sky = sky;
            break;
        }
        case 3:  // calm
            look.kinds = {{Kind::Blob, 1.0}, {Kind::Ring, 0.35}, {Kind::Line, 0.35}, {Kind::Diagonal, 0.25}};
            look.bodies = {3, 3, 4, 1};
            look.body_chance = 0.55;
            look.rest_level = {0.07f, 0.15f};
            look.cells_per_cluster = 70;
            look.cell_scale = 1.6;
            look.motion_limit = 1;
            look.glow = teal;
            break;
        case 4: {  // dusk
            look.kinds = {{Kind::Line, 1.0}, {Kind::Blob, 0.6}, {Kind::Diagonal, 0.3}};
            look.bodies = {7, 7, 9};
            look.body_chance = 0.2;
            look.rest_level = {0.05f, 0.12f};
            look.cells_per_cluster = 120;
            look.glow = {0.84f, 0.56f, 0.35f};
            look.dot_shade = 0.6f;
            SkyLook sky;
            sky.low_light = LowLightLook{{0.95f, 0.52f, 0.3f}, {1.0f, 0.35f}};
            sky.star_fade = {0.0f, 0.55f};
            sky.speed = 0.7f;
            sky.streaks = false;
            look.sky = sky;
            break;
        }
        case 5: {  // moon; every third showing has a warm moon
            // Visits 2, 5, 8 and so on are warm. The glow and the moon's tint both follow this
            // flag, so they change together.
            const bool warm = visit % 3 == 2;
            look.kinds = {{Kind::Blob, 1.0}, {Kind::Ring, 0.3}, {Kind::Tee, 0.3}, {Kind::Line, 0.3}};
            look.bodies = {1, 5, 5, 2, 6};
            look.body_chance = 0.5;
            look.rest_level = {0.03f, 0.08f};
            look.cells_per_cluster = 140;
            look.glow = warm ? Rgb{0.78f, 0.3f, 0.22f} : Rgb{0.8f, 0.85f, 0.94f};
            look.dot_shade = 0.4f;
            SkyLook sky;
            sky.moon_tint = warm ? Rgb{0.86f, 0.42f, 0.3f} : Rgb{0.97f, 0.96f, 0.93f};
            sky.star_fade = {0.55f, 0.55f};
            sky.speed = 0.6f;
            sky.streaks = false;
            look.sky = sky;
            break;
        }
        // Catches 6 and also any larger value, so an unknown id still gets a complete look. Kinds
        // and bodies keep their defaults, since the dots are off.
        default: {  // drift: no board, only a fast sky with drifting bodies
            look.cells_per_cluster = 100;
            look.glow = pale;
            look.dots_on = false;
            SkyLook sky;
            sky.looks = {3, 4, 1, 5, 0, 6};
            sky.star_fade = {1.0f, 1.0f};
            sky.speed = 3.0f;
            sky.streaks = true;
            look.sky = sky;
            break;
        }
    }
    return look;
}
