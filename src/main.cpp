// norvy-saver: parse the whole command line, then run one mode.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "modes.h"
#ifdef _WIN32
#include "win32_entry.h"
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    // Norvy.scr: started by Windows as a screen saver, or from a console as a program.
    (void)argc, (void)argv;
    reach_console();
    std::vector<std::string> args = windows_switches(command_line_arguments());
#else
    std::vector<std::string> args(argv + 1, argv + argc);
#endif
    const uint64_t seed = clock_seed();  // read once, before parsing
    auto parsed = Options::parse(args, seed);
    if (auto* message = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "norvy-saver: %s\n", message->c_str());
        return 2;
    }
    const Options& options = std::get<Options>(parsed);
    if (options.mode.is<Mode::Help>()) {
        std::printf("%s\n", usage_text);
        return 0;
    }
    if (const std::optional<Failure> failure = run_mode(options)) {
        std::fprintf(stderr, "norvy-saver: %s\n", failure->message.c_str());
        return failure->status;
    }
    return 0;
}
