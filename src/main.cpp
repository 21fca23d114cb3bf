// norvy-saver: parse the whole command line, then run one mode.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "modes.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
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
