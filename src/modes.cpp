#include "modes.h"

std::optional<std::string> run_mode(const Options& options) {
    if (options.mode.is<Mode::Snapshot>()) return std::string("the snapshot mode isn't built yet");
    if (options.mode.is<Mode::Bench>()) return std::string("the benchmark isn't built yet");
    if (options.mode.is<Mode::Embed>()) {
        return std::string("drawing inside another window isn't built yet");
    }
    return std::string("the full-screen and window modes aren't built yet; try --snapshot out.png");
}
