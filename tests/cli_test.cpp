/*
 * Checks how a list of arguments becomes Options or an error message. Options::parse returns one
 * or the other, and parse_ok and parse_error each take out the side a test expects and record a
 * failure if the other came back. The grammars for numbers and window ids are also tested directly
 * through parse_number, parse_number32 and parse_window_id. windows_switches is a separate step
 * that has to run before parse, because it rewrites the switches as Windows passes them into the
 * spellings that parse accepts.
 */
#include "cli.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// The 99 handed to parse is the seed used when the arguments give none, so a test can tell it from
// a seed that was given. On an unexpected error the failure is recorded without stopping the test,
// and default Options are returned so that the remaining checks still run.
Options parse_ok(const Args& args) {
    auto parsed = Options::parse(args, 99);
    if (auto* message = std::get_if<std::string>(&parsed)) {
        ADD_FAILURE() << "unexpected error: " << *message;
        return {};
    }
    return std::get<Options>(parsed);
}

// The reverse of parse_ok: arguments that parse well are the failure here. The empty string it
// then returns matches no expected message, so the caller's comparison fails too.
std::string parse_error(const Args& args) {
    auto parsed = Options::parse(args, 99);
    if (auto* message = std::get_if<std::string>(&parsed)) return *message;
    ADD_FAILURE() << "parsed without error";
    return {};
}

}  // namespace

// No mode option means the saver. Scene and season stay empty rather than taking a default value,
// so later code can tell that nobody chose them.
TEST(Options, DefaultsWithNoArguments) {
    const Options o = parse_ok({});
    EXPECT_TRUE(o.mode.is<Mode::Saver>());
    EXPECT_EQ(o.width, 1920u);
    EXPECT_EQ(o.height, 1080u);
    EXPECT_EQ(o.scale, 1.0f);
    EXPECT_EQ(o.seconds, 30.0);
    EXPECT_EQ(o.seed, 99u);
    EXPECT_EQ(o.frames, 1u);
    EXPECT_EQ(o.from, 0.0);
    EXPECT_FALSE(o.scene);
    EXPECT_FALSE(o.season);
    EXPECT_FALSE(o.hold);
    EXPECT_FALSE(o.fps);
}

TEST(Options, BadValuesAndTheirMessages) {
    struct Case {
        Args args;
        std::string message;
    };
    // Values are matched whole: a space, a sign without digits or a trailing character is an
    // error, not something to skip. Too large is an error as well, neither wrapped nor clamped:
    // 18446744073709551616 is 2^64, one more than 64 bits hold, and 4294967296 is 2^32, one more
    // than 32 bits hold. Only a lower-case x separates width from height, and scene and season
    // names must match in case.
    const Case cases[] = {
        {{"--seed", "-5"}, "--seed is a whole number"},
        {{"--seed", "18446744073709551616"}, "--seed is a whole number"},
        {{"--seed", " 5"}, "--seed is a whole number"},
        {{"--seed", "5 "}, "--seed is a whole number"},
        {{"--seed", "+"}, "--seed is a whole number"},
        {{"--seed", "0x10"}, "--seed is a whole number"},
        {{"--seed", ""}, "--seed is a whole number"},
        {{"--frames", "1.5"}, "--frames is a whole number"},
        {{"--size", "1280X720"}, "--size is WIDTHxHEIGHT"},
        {{"--size", "1280x"}, "--size is WIDTHxHEIGHT"},
        {{"--size", "x720"}, "--size is WIDTHxHEIGHT"},
        {{"--size", "1280x720x2"}, "--size is WIDTHxHEIGHT"},
        {{"--size", "-1x5"}, "--size is WIDTHxHEIGHT"},
        {{"--size", "4294967296x5"}, "--size is WIDTHxHEIGHT"},
        {{"--size", "12 80x720"}, "--size is WIDTHxHEIGHT"},
        {{"--scale", "0x1p3"}, "--scale is a number"},
        {{"--scale", " 2"}, "--scale is a number"},
        {{"--scale", "2 "}, "--scale is a number"},
        {{"--scale", "2.5x"}, "--scale is a number"},
        {{"--scale", "."}, "--scale is a number"},
        {{"--scale", "1e"}, "--scale is a number"},
        {{"--scale", "infinit"}, "--scale is a number"},
        {{"--seconds", "abc"}, "--seconds is a number"},
        {{"--seconds", ""}, "--seconds is a number"},
        {{"--from", "1,5"}, "--from is a number"},
        {{"--scene", "Zen"}, "--scene is zen, season, night, calm, dusk, moon or drift"},
        {{"--scene", "zen "}, "--scene is zen, season, night, calm, dusk, moon or drift"},
        {{"--scene", "z"}, "--scene is zen, season, night, calm, dusk, moon or drift"},
        {{"--season", "fall"}, "--season is winter, spring, summer or autumn"},
        {{"--season", "Winter"}, "--season is winter, spring, summer or autumn"},
        {{"-window-id", "0x"}, "-window-id needs a window"},
        {{"-window-id", "abc"}, "-window-id needs a window"},
        {{"--window-id", "0x1g"}, "-window-id needs a window"},
        {{"-window-id", "-3"}, "-window-id needs a window"},
    };
    // Each case needs an option and a value, since the failure message prints both args[0] and
    // args[1].
    for (const Case& c : cases) {
        EXPECT_EQ(parse_error(c.args), c.message) << c.args[0] << " " << c.args[1];
    }
}

// Both spellings of the window option report the one with a single dash, so the message can differ
// from what was typed.
TEST(Options, ValueTakingOptionAsLastArgumentNeedsAValue) {
    const std::pair<std::string, std::string> cases[] = {
        {"--size", "--size needs a value"},          {"--scale", "--scale needs a value"},
        {"--seconds", "--seconds needs a value"},    {"--seed", "--seed needs a value"},
        {"--frames", "--frames needs a value"},      {"--from", "--from needs a value"},
        {"--scene", "--scene needs a value"},        {"--season", "--season needs a value"},
        {"--snapshot", "--snapshot needs a value"},  {"-window-id", "-window-id needs a value"},
        {"--window-id", "-window-id needs a value"}, {"/p", "/p needs a value"},
    };
    for (const auto& [option, message] : cases) {
        // --hold takes no value, so it can't swallow the option after it, which is left as the
        // last argument with nothing to take.
        EXPECT_EQ(parse_error({"--hold", option}), message) << option;
    }
}

TEST(Options, UnknownArgumentsAreNamedAsGiven) {
    // Windows' switches are understood only as Windows spells them (/S only through windows_switches).
    for (const std::string arg : {"/S", "/c5", "/p5", "/x", "--fps=1", "-x", "picture.png", "", "--Window", "-help"}) {
        // The good option in front shows that parsing goes on to later arguments. An empty
        // argument is unknown too, and its message then ends in the space after "option".
        EXPECT_EQ(parse_error({"--window", arg}), "unknown option " + arg);
    }
}

TEST(Options, GoodValues) {
    // Whole numbers and sizes may start with a plus sign. Negative seconds and zero frames are
    // kept as given: parse checks the form of a value, not whether it makes sense for a run.
    const Options o = parse_ok({"--size", "+1280x720", "--scale", "2.5", "--seconds", "-3", "--seed", "+5", "--frames",
                                "0", "--from", "1e1", "--scene", "drift", "--season", "autumn", "--hold", "--fps"});
    EXPECT_EQ(o.width, 1280u);
    EXPECT_EQ(o.height, 720u);
    EXPECT_EQ(o.scale, 2.5f);
    EXPECT_EQ(o.seconds, -3.0);
    EXPECT_EQ(o.seed, 5u);
    EXPECT_EQ(o.frames, 0u);
    EXPECT_EQ(o.from, 10.0);
    EXPECT_EQ(o.scene, SceneId::drift);
    EXPECT_EQ(o.season, Season::autumn);
    EXPECT_TRUE(o.hold);
    EXPECT_TRUE(o.fps);

    // 2^64 - 1, the largest seed that fits; one more is among the bad values above.
    EXPECT_EQ(parse_ok({"--seed", "18446744073709551615"}).seed, 18446744073709551615ull);
    // A size has no hexadecimal form: this reads as width 0, the separator x, and height
    // 4294967295, which is 2^32 - 1.
    EXPECT_EQ(parse_ok({"--size", "0x4294967295"}).height, 4294967295u);
    EXPECT_EQ(parse_ok({"--size", "0x4294967295"}).width, 0u);
}

// The grammar is decimal, with digits needed on at least one side of the point and after an
// exponent's e. Infinity and nan are accepted in any case and with a sign, so callers have to cope
// with values that aren't finite.
TEST(Options, NumberGrammar) {
    struct Case {
        const char* text;
        double value;
    };
    const Case good[] = {{"1", 1},      {"-1.5", -1.5}, {"+.5", 0.5}, {"5.", 5},   {"1E3", 1000},
                         {"2e-1", 0.2}, {"1e+2", 100},  {"007", 7},   {"0.1", 0.1}};
    for (const Case& c : good) {
        // ASSERT rather than EXPECT: the next line dereferences the optional, which must not be
        // done when it is empty.
        ASSERT_TRUE(parse_number(c.text)) << c.text;
        EXPECT_EQ(*parse_number(c.text), c.value) << c.text;
    }
    for (const char* text : {"inf", "INF", "-Infinity", "+iNfInItY"}) {
        ASSERT_TRUE(parse_number(text)) << text;
        EXPECT_TRUE(std::isinf(*parse_number(text))) << text;
    }
    for (const char* text : {"nan", "NaN", "-NAN"}) {
        ASSERT_TRUE(parse_number(text)) << text;
        EXPECT_TRUE(std::isnan(*parse_number(text))) << text;
    }
    // Too large for the type: no range check, it is infinity.
    EXPECT_TRUE(std::isinf(*parse_number("1e400")));
    // 1e39 is finite as a double but beyond the largest float, about 3.4e38, so it shows the
    // 32-bit parser's own limit.
    EXPECT_TRUE(std::isinf(*parse_number32("1e39")));
    EXPECT_EQ(*parse_number32("0.1"), 0.1f);
    // Hexadecimal, nan(1) and leading white space are forms that the C library's strtod takes;
    // this grammar refuses them.
    for (const char* text : {"0x10", "1e", "e5", "--1", "1.2.3", "nan(1)", "in", "\t1", "1\n", "+-1"}) {
        EXPECT_FALSE(parse_number(text)) << text;
    }
}

TEST(Options, WindowIdSpellings) {
    // Hexadecimal needs the 0x prefix, in either case: 1A is 1 * 16 + 10 = 26, the same window as
    // the plain decimal 26.
    EXPECT_EQ(*parse_window_id("0x1A"), 26u);
    EXPECT_EQ(*parse_window_id("0X1a"), 26u);
    EXPECT_EQ(*parse_window_id("26"), 26u);
    EXPECT_EQ(*parse_window_id("  26\t\n"), 26u);
    // The literal is in pieces because a \x escape takes every hexadecimal digit that follows it:
    // joined up, \xA0 would swallow the 0 of 0x. The plus sign after the prefix is accepted.
    EXPECT_EQ(*parse_window_id("\xC2\xA0"
                               "0x+1A"
                               "\xE3\x80\x80"),
              26u);  // no-break and ideographic spaces
    EXPECT_EQ(*parse_window_id("0xFFFFFFFFFFFFFFFF"), 0xFFFFFFFFFFFFFFFFull);
    // 2^64, one past the largest id in the check before it: an id that doesn't fit is refused, not
    // cut to its low 64 bits.
    EXPECT_FALSE(parse_window_id("0x10000000000000000"));
    EXPECT_FALSE(parse_window_id("2 6"));
    EXPECT_FALSE(parse_window_id(""));

    const Options o = parse_ok({"-window-id", " 0x1A "});
    ASSERT_TRUE(o.mode.is<Mode::Embed>());
    EXPECT_EQ(o.mode.as<Mode::Embed>().window, 26u);
    EXPECT_EQ(parse_ok({"--window-id", "26"}).mode.as<Mode::Embed>().window, 26u);
    EXPECT_TRUE(parse_ok({"-root"}).mode.as<Mode::Embed>().root);
    EXPECT_TRUE(parse_ok({"--root"}).mode.as<Mode::Embed>().root);
    // Window 0 is no window: not the root, which only -root names.
    EXPECT_FALSE(parse_ok({"-window-id", "0"}).mode.as<Mode::Embed>().root);
    EXPECT_FALSE(o.mode.as<Mode::Embed>().root);
}

// The usage text's last line says Windows' switches are understood: /s is the saver, /p the
// preview in a given window (the window-id grammar), /c the settings Norvy doesn't have.
TEST(Options, WindowsSwitches) {
    // --window comes first so that the saver can't be just the default: /s has to replace a mode
    // already set.
    EXPECT_TRUE(parse_ok({"--window", "/s"}).mode.is<Mode::Saver>());
    EXPECT_TRUE(parse_ok({"/c"}).mode.is<Mode::Settings>());
    struct Case {
        std::vector<std::string> args;
        uint64_t window;
    };
    // The window may follow as its own argument or after a colon, with the same grammar. Window 0
    // still selects Embed and is passed on as 0.
    const Case good[] = {
        {{"/p", "26"}, 26}, {{"/p", " 0x1A "}, 26}, {{"/p:26"}, 26}, {{"/p:0x1a"}, 26}, {{"/p", "0"}, 0},
    };
    for (const Case& c : good) {
        const Options o = parse_ok(c.args);
        ASSERT_TRUE(o.mode.is<Mode::Embed>()) << c.args[0];
        EXPECT_EQ(o.mode.as<Mode::Embed>().window, c.window) << c.args[0];
    }
    // An empty or bad id gets the same message in both forms. In the last case --window is taken
    // as the value of /p, so it fails as a window id instead of selecting a mode.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"/p", "abc"}, {"/p", "0x"}, {"/p", "-1"}, {"/p:"}, {"/p:2 6"}, {"/p", "--window"}}) {
        EXPECT_EQ(parse_error(args), "/p needs a window") << args.back();
    }
    // A later mode option wins over a switch, and a switch over an earlier one.
    EXPECT_TRUE(parse_ok({"/p", "5", "--bench"}).mode.is<Mode::Bench>());
    EXPECT_TRUE(parse_ok({"--snapshot", "a.png", "/c"}).mode.is<Mode::Settings>());
    // The Control Panel's Settings button names its dialog's window after a colon.
    EXPECT_EQ(parse_ok({"/c"}).mode.as<Mode::Settings>().owner, 0u);
    // The owner is what show_settings_box takes. Given the 0 of a bare /c, that function finds no
    // such window and shows its box without an owner.
    EXPECT_EQ(parse_ok({"/c:4242"}).mode.as<Mode::Settings>().owner, 4242u);
    EXPECT_EQ(parse_error({"/c:dialog"}), "/c needs a window");
}

// How Windows starts a screen saver: Configure with no arguments, Test with /S, the Control
// Panel with /c:ID, /p ID and /s; upper case anywhere in those.
TEST(Options, WindowsSwitchesAsWindowsPassesThem) {
    struct Case {
        std::vector<std::string> given, parsed;
    };
    // No arguments become /c here, while parse alone turns an empty list into the saver. Only the
    // switch letter is lowered; the window id, joined or separate, passes through unchanged.
    const Case cases[] = {
        {{}, {"/c"}},
        {{"/S"}, {"/s"}},
        {{"/s"}, {"/s"}},
        {{"/C:1234"}, {"/c:1234"}},
        {{"/c"}, {"/c"}},
        {{"/P", "1234"}, {"/p", "1234"}},
        {{"/P:1234"}, {"/p:1234"}},
        // Only the first argument is Windows' switch; everything else is left as it is.
        {{"--snapshot", "/S"}, {"--snapshot", "/S"}},
        {{"/Sx"}, {"/Sx"}},
        {{"/X"}, {"/X"}},
        {{"--window"}, {"--window"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windows_switches(c.given), c.parsed) << (c.given.empty() ? "(none)" : c.given[0]);
    }
    // The two steps together: parse by itself rejects /S as an unknown option, so the rewriting
    // must come first.
    EXPECT_TRUE(parse_ok(windows_switches({"/S"})).mode.is<Mode::Saver>());
    EXPECT_EQ(parse_ok(windows_switches({"/C:77"})).mode.as<Mode::Settings>().owner, 77u);
}

// Each mode option replaces the whole mode with whatever it carries, so the last one decides, even
// between two of the same kind. Even --help gives way to a later mode.
TEST(Options, LaterModeOptionsWin) {
    EXPECT_TRUE(parse_ok({"--snapshot", "a.png", "--window"}).mode.is<Mode::Window>());
    const Options o = parse_ok({"--window", "--snapshot", "a.png"});
    ASSERT_TRUE(o.mode.is<Mode::Snapshot>());
    EXPECT_EQ(o.mode.as<Mode::Snapshot>().path, "a.png");
    EXPECT_EQ(parse_ok({"--snapshot", "a.png", "--snapshot", "b.png"}).mode.as<Mode::Snapshot>().path, "b.png");
    EXPECT_TRUE(parse_ok({"-window-id", "5", "--bench"}).mode.is<Mode::Bench>());
    EXPECT_EQ(parse_ok({"--bench", "-root", "-window-id", "7"}).mode.as<Mode::Embed>().window, 7u);
    EXPECT_TRUE(parse_ok({"--frames", "5", "--help"}).mode.is<Mode::Help>());
    EXPECT_TRUE(parse_ok({"-h", "--saver"}).mode.is<Mode::Saver>());
    // A value is taken whatever it looks like, even an option's name.
    EXPECT_EQ(parse_ok({"--snapshot", "--window"}).mode.as<Mode::Snapshot>().path, "--window");
    EXPECT_EQ(parse_ok({"--seed", "1", "--seed", "2"}).seed, 2u);
}

TEST(Options, SeedFromTheClockIsKnownAsSuch) {
    // The seed's value can't show where it came from, since a user may give the same number as the
    // default; the separate flag does.
    EXPECT_FALSE(parse_ok({"--window"}).seed_given);
    EXPECT_TRUE(parse_ok({"--seed", "7"}).seed_given);
}

// --help is a mode like the others and doesn't end the parsing, so a mistake after it is reported
// instead of the help.
TEST(Options, ParsingFinishesBeforeHelp) {
    EXPECT_EQ(parse_error({"--help", "--frames"}), "--frames needs a value");
    EXPECT_EQ(parse_error({"--help", "--bogus"}), "unknown option --bogus");
}

TEST(Options, UsageTextIsThirteenLinesWithoutFinalNewline) {
    const std::string text = usage_text;
    // Starts at 1 because the last line has no line break: 13 lines hold 12 breaks. The check on
    // the last character is needed as well, since 12 lines with a final break would give the same
    // count.
    int lines = 1;
    for (char c : text)
        lines += c == '\n';
    EXPECT_EQ(lines, 13);
    EXPECT_NE(text.back(), '\n');
#ifdef _WIN32
    // Named as the user meets it there, with Windows' own switches and nothing of XScreenSaver's.
    EXPECT_EQ(text.rfind("usage: Norvy.scr /s                      full screen", 0), 0u);
    EXPECT_EQ(text.find("norvy-saver"), std::string::npos);
    EXPECT_EQ(text.find("-root"), std::string::npos);
    EXPECT_NE(std::string(settings_text).find("(Norvy.scr --help)"), std::string::npos);
#else
    EXPECT_EQ(text.rfind("usage: norvy-saver                      full screen", 0), 0u);
    EXPECT_NE(text.find("Windows' /s, /c and /p and XScreenSaver's -root and -window-id are understood too."),
              std::string::npos);
#endif
}
