// The command line: every option, value grammar, message and the usage text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "look.h"

struct Mode {
    struct Saver {};
    struct Window {};
    struct Embed {
        uint64_t window = 0;
        bool root = false;  // -root: the root window, or the one XSCREENSAVER_WINDOW names
    };
    struct Snapshot {
        std::string path;
    };
    struct Bench {};
    struct Help {};
    struct Settings {  // Windows' /c: there are none to show
        uint64_t owner = 0;  // the window of the dialog that asked (/c:ID), or none
    };

    std::variant<Saver, Window, Embed, Snapshot, Bench, Help, Settings> value;

    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    template <typename T>
    const T& as() const {
        return std::get<T>(value);
    }
};

struct Options {
    Mode mode{Mode::Saver{}};
    uint32_t width = 1920, height = 1080;
    float scale = 1.0f;
    double seconds = 30.0;
    uint64_t seed = 1;
    bool seed_given = false;  // false: the seed came from the clock
    uint64_t frames = 1;
    double from = 0.0;
    std::optional<SceneId> scene;
    std::optional<Season> season;
    bool hold = false;
    bool fps = false;

    // Parses the arguments after the program name; the seed defaults to default_seed.
    // Yields the options, or the message of the first error.
    static std::variant<Options, std::string> parse(const std::vector<std::string>& args, uint64_t default_seed);
};

// The wall clock as nanoseconds since 1970 (wrapping), or 1 before that instant.
uint64_t clock_seed();

// What Windows' /c says (on Windows in a message box, elsewhere on standard output).
extern const char* const settings_text;

// Windows' own way of starting a screen saver, in the parser's terms: no arguments at all asks
// for its settings (the Configure command), and the switch may come in upper case (/S from the Test
// command, /C:ID, /P ID). Only the first argument is Windows' switch.
std::vector<std::string> windows_switches(std::vector<std::string> args);

// The 13-line usage text, without a final newline.
extern const char* const usage_text;

// Number grammars, exposed for their tests.
std::optional<uint64_t> parse_whole(std::string_view text);
std::optional<double> parse_number(std::string_view text);
std::optional<float> parse_number32(std::string_view text);
std::optional<std::pair<uint32_t, uint32_t>> parse_size(std::string_view text);
std::optional<uint64_t> parse_window_id(std::string_view text);
