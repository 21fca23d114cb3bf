/*
 * Turns command-line arguments into an Options value, or into the message for the first argument
 * that fails. The parser walks the arguments once from left to right, takes option values from the
 * next slot and passes numbers, sizes and window ids to strict text grammars. These grammars
 * accept only a complete match and return an empty optional otherwise, leaving the wording of the
 * error to the parser. Upper-case Windows switches must go through windows_switches first, because
 * the parser compares them in lower case only.
 */
#include "cli.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>

#ifdef _WIN32
// As the user meets it on Windows: the program is Norvy.scr, which Windows starts with its own
// switches, and no argument means the settings.
const char* const usage_text =
    "usage: Norvy.scr /s                      full screen on every display; any key or the mouse ends it\n"
    "       Norvy.scr /p HWND                 in that window (the Screen Saver Settings' preview)\n"
    "       Norvy.scr /c                      says that Norvy has no settings (so does no argument)\n"
    "       Norvy.scr --window                in a window, for looking at it\n"
    "       Norvy.scr --snapshot out.png      draws one picture to a file and exits\n"
    "           [--size 1920x1080] [--scale 1] [--seconds 30] [--seed 7]\n"
    "           [--scene zen|season|night|calm|dusk|moon|drift]\n"
    "           [--season winter|spring|summer|autumn] [--hold]\n"
    "           [--frames 20 --from 0]        a sequence: out_00.png ... from --from to --seconds\n"
    "                                         (--frames and --from apply only with --snapshot)\n"
    "       Norvy.scr --window --fps          prints the frame rate every five seconds to the console\n"
    "       Norvy.scr --bench [--size 3840x2160] [--seconds 30] [--scene drift --hold]\n"
    "                                         times drawing the show, with no window";

const char* const settings_text = "Norvy has no settings: the command line is all there is (Norvy.scr --help).";
#else
const char* const usage_text =
    "usage: norvy-saver                      full screen on every display; any key or the mouse ends it\n"
    "       norvy-saver --window             in a window, for looking at it\n"
    "       norvy-saver --snapshot out.png   draws one picture to a file and exits\n"
    "           [--size 1920x1080] [--scale 1] [--seconds 30] [--seed 7]\n"
    "           [--scene zen|season|night|calm|dusk|moon|drift]\n"
    "           [--season winter|spring|summer|autumn] [--hold]\n"
    "           [--frames 20 --from 0]       a sequence: out_00.png ... from --from to --seconds\n"
    "                                        (--frames and --from apply only with --snapshot)\n"
    "       norvy-saver --window --fps       prints the frame rate every five seconds\n"
    "                                        (prints nothing on Windows: a saver has no console there)\n"
    "       norvy-saver --bench [--size 3840x2160] [--seconds 30] [--scene drift --hold]\n"
    "                                        times drawing the show, with no window\n"
    "Windows' /s, /c and /p and XScreenSaver's -root and -window-id are understood too.";

const char* const settings_text = "Norvy has no settings: the command line is all there is (norvy-saver --help).";
#endif

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The -1 for a character that is no hex digit makes parse_unsigned reject the whole text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Optional "+", then one or more digits in the given base, no overflow past max.
std::optional<uint64_t> parse_unsigned(std::string_view text, unsigned base, uint64_t max) {
    // Only one plus is dropped: "+5" gives 5, while "+" is left empty and "++5" still starts with
    // a non-digit, so both fail.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        const int d = base == 16 ? hex_value(c) : (is_digit(c) ? c - '0' : -1);
        if (d < 0) return std::nullopt;
        // Checked before multiplying, so the product cannot wrap. With max 4294967295 and base 10,
        // a value of 429496729 accepts the digit 5, whose limit is 429496729, but not 6, whose
        // limit is 429496728.
        if (value > (max - static_cast<uint64_t>(d)) / base) return std::nullopt;
        value = value * base + static_cast<uint64_t>(d);
    }
    return value;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts matter: tolower is undefined for negative values, which a plain char can hold
        // for non-ASCII bytes.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Checks the decimal grammar strictly (strtod alone would also take hex floats, leading spaces
// and partial reads); the value itself then comes from strtod, correctly rounded.
bool is_decimal(std::string_view text) {
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::string_view rest = text.substr(i);
    // These words are accepted in any case, with or without a sign, so a successful parse can
    // still yield infinity or NaN, and code using the number must expect that.
    if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity") ||
        equals_ignoring_case(rest, "nan")) {
        return true;
    }
    // Counts digits on both sides of the point together, so "5." and ".5" pass while "." alone
    // fails.
    size_t digits = 0;
    while (i < text.size() && is_digit(text[i]))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i]))
            ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < text.size() && is_digit(text[i]))
            ++i, ++exp_digits;
        // An exponent mark needs digits after it: "1e3" passes, "1e" and "1e+" do not.
        if (exp_digits == 0) return false;
    }
    // Anything left over rejects the text: "12px" stops at index 2 of 4.
    return i == text.size();
}

// Tests for a white-space character starting at byte at, which must lie inside the text because
// that byte is read unconditionally. On a match, *length receives the character's UTF-8 size, 1 to
// 3; otherwise it is left untouched. The tests on left come first in each condition so that a
// sequence cut short is not read past its end.
bool is_unicode_space(std::string_view text, size_t at, size_t* length) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const size_t left = text.size() - at;
    const unsigned char c = byte(0);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return *length = 1, true;
    if (left >= 2 && c == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return *length = 2, true;
    if (left >= 3 && c == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return *length = 3, true;
    if (left >= 3 && c == 0xE2 && byte(1) == 0x80 &&
        ((byte(2) >= 0x80 && byte(2) <= 0x8A) || byte(2) == 0xA8 || byte(2) == 0xA9 || byte(2) == 0xAF)) {
        return *length = 3, true;
    }
    if (left >= 3 && c == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return *length = 3, true;
    if (left >= 3 && c == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return *length = 3, true;
    return false;
}

// Removes leading and trailing Unicode white space from UTF-8 text.
std::string_view trim_unicode(std::string_view text) {
    size_t n = 0;
    while (!text.empty() && is_unicode_space(text, 0, &n))
        text.remove_prefix(n);
    // Trailing: white space is at most three bytes long; try each length from the end.
    for (bool trimmed = true; trimmed && !text.empty();) {
        trimmed = false;
        for (size_t len = 1; len <= 3 && len <= text.size(); ++len) {
            // The match must reach exactly to the end of the text. In "x ab", length 3 finds a
            // space at index 1, but n is 1, so nothing is cut; without the comparison " ab" would
            // be lost.
            if (is_unicode_space(text, text.size() - len, &n) && n == len) {
                text.remove_suffix(len);
                trimmed = true;
                break;
            }
        }
    }
    return text;
}

}  // namespace

std::optional<uint64_t> parse_whole(std::string_view text) {
    return parse_unsigned(text, 10, std::numeric_limits<uint64_t>::max());
}

std::optional<double> parse_number(std::string_view text) {
    if (!is_decimal(text)) return std::nullopt;
    // strtod needs a terminating zero, which a string_view does not promise.
    const std::string copy(text);
    // Overflow to infinity is accepted: no range check is made.
    return std::strtod(copy.c_str(), nullptr);
}

std::optional<float> parse_number32(std::string_view text) {
    if (!is_decimal(text)) return std::nullopt;
    const std::string copy(text);
    // Converts straight to float, so the value is rounded once; going through double could round
    // it twice.
    return std::strtof(copy.c_str(), nullptr);
}

std::optional<std::pair<uint32_t, uint32_t>> parse_size(std::string_view text) {
    // Splits at the first lower-case x: "1920x1080" gives 1920 and 1080. A second x falls into the
    // height and fails there, as does an empty side. Zero is a valid number here.
    const size_t x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const auto w = parse_unsigned(text.substr(0, x), 10, std::numeric_limits<uint32_t>::max());
    const auto h = parse_unsigned(text.substr(x + 1), 10, std::numeric_limits<uint32_t>::max());
    if (!w || !h) return std::nullopt;
    return std::make_pair(static_cast<uint32_t>(*w), static_cast<uint32_t>(*h));
}

std::optional<uint64_t> parse_window_id(std::string_view text) {
    text = trim_unicode(text);
    // The prefix selects base 16, so "0x1F" gives 31 and "31" gives the same id in decimal. A bare
    // "0x" fails because no digits remain, and "1F" without the prefix fails as decimal.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return parse_unsigned(text.substr(2), 16, std::numeric_limits<uint64_t>::max());
    }
    return parse_whole(text);
}

std::vector<std::string> windows_switches(std::vector<std::string> args) {
    if (args.empty()) return {"/c"};
    std::string& first = args.front();
    // The letter must stand alone or be followed by a colon, so "/P:0x1F" becomes "/p:0x1F" while
    // "/Sample" passes through unchanged. Only the letter is lowered; the id after the colon keeps
    // its case.
    const bool is_switch = first.size() >= 2 && first[0] == '/' && (first.size() == 2 || first[2] == ':');
    if (is_switch && (first[1] == 'S' || first[1] == 'C' || first[1] == 'P')) first[1] = static_cast<char>(first[1] - 'A' + 'a');
    return args;
}

uint64_t clock_seed() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0) return 1;
    // Including the nanoseconds lets two starts within the same second get different seeds.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

std::variant<Options, std::string> Options::parse(const std::vector<std::string>& args, uint64_t default_seed) {
    Options o;
    o.seed = default_seed;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The value of a value-taking option: the next argument, whatever it looks like.
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            // Moving i forward keeps the loop from reading the value as an option of its own. In
            // "--seed --hold", the seed takes "--hold", fails as a whole number, and hold is never
            // set.
            return args[++i];
        };
        const auto needs = [](std::string_view name) { return std::string(name) + " needs a value"; };

        if (arg == "--saver" || arg == "/s") {
            o.mode.value = Mode::Saver{};
        } else if (arg == "--window") {
            // Each mode option replaces the mode set before it, so "--window --bench" ends as
            // Bench. The other fields are kept whatever the mode.
            o.mode.value = Mode::Window{};
        } else if (arg == "-root" || arg == "--root") {
            o.mode.value = Mode::Embed{0, true};
        } else if (arg == "-window-id" || arg == "--window-id") {
            const auto v = value();
            if (!v) return needs("-window-id");
            const auto id = parse_window_id(*v);
            if (!id) return std::string("-window-id needs a window");
            o.mode.value = Mode::Embed{*id};
        } else if (arg == "/p" || arg.rfind("/p:", 0) == 0) {
            // Windows' preview: the window id follows as the next argument or after a colon.
            std::optional<std::string> v = arg == "/p" ? value() : arg.substr(3);
            if (!v) return needs("/p");
            // "/p" as the last argument has no value at all, but "/p:" yields an empty one, which
            // gets past the check above and fails here with the other message.
            const auto id = parse_window_id(*v);
            if (!id) return std::string("/p needs a window");
            o.mode.value = Mode::Embed{*id};
        } else if (arg == "/c") {
            o.mode.value = Mode::Settings{};
        } else if (arg.rfind("/c:", 0) == 0) {
            // From the Control Panel's Settings button: its dialog's window, to own the answer.
            const auto owner = parse_window_id(arg.substr(3));
            if (!owner) return std::string("/c needs a window");
            o.mode.value = Mode::Settings{*owner};
        } else if (arg == "--snapshot") {
            const auto v = value();
            if (!v) return needs(arg);
            o.mode.value = Mode::Snapshot{*v};
        } else if (arg == "--bench") {
            o.mode.value = Mode::Bench{};
        } else if (arg == "-h" || arg == "--help") {
            // Parsing goes on after a help request, so a bad argument later in the list still
            // returns its error instead of the help mode.
            o.mode.value = Mode::Help{};
        } else if (arg == "--size") {
            const auto v = value();
            if (!v) return needs(arg);
            const auto size = parse_size(*v);
            if (!size) return std::string("--size is WIDTHxHEIGHT");
            o.width = size->first;
            o.height = size->second;
        } else if (arg == "--scale") {
            const auto v = value();
            if (!v) return needs(arg);
            const auto n = parse_number32(*v);
            if (!n) return std::string("--scale is a number");
            o.scale = *n;
        } else if (arg == "--seconds" || arg == "--from") {
            const auto v = value();
            if (!v) return needs(arg);
            const auto n = parse_number(*v);
            if (!n) return arg + " is a number";
            (arg == "--seconds" ? o.seconds : o.from) = *n;
        } else if (arg == "--seed" || arg == "--frames") {
            const auto v = value();
            if (!v) return needs(arg);
            const auto n = parse_whole(*v);
            if (!n) return arg + " is a whole number";
            (arg == "--seed" ? o.seed : o.frames) = *n;
            // Tells a seed the user typed from the default, even when the two numbers are equal.
            if (arg == "--seed") o.seed_given = true;
        } else if (arg == "--scene") {
            const auto v = value();
            if (!v) return needs(arg);
            const auto scene = SceneId::named(*v);
            if (!scene) return std::string("--scene is zen, season, night, calm, dusk, moon or drift");
            o.scene = scene;
        } else if (arg == "--season") {
            const auto v = value();
            if (!v) return needs(arg);
            const auto season = Season::named(*v);
            if (!season) return std::string("--season is winter, spring, summer or autumn");
            o.season = season;
        } else if (arg == "--hold") {
            o.hold = true;
        } else if (arg == "--fps") {
            o.fps = true;
        } else {
            // Stray values end up here too: --fps takes none, so "--fps 30" reports "unknown
            // option 30".
            return "unknown option " + arg;
        }
    }
    return o;
}
