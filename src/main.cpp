// norvy-saver: parse the whole command line, then run one mode.
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "modes.h"
#ifdef _WIN32
#include "win32_entry.h"
#endif

namespace {

#ifndef _WIN32
// Standard input, output and error closed by whoever started us would be taken by the next file
// opened (the X connection, a picture) and written into by mistake: they are opened on /dev/null
// first.
void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", O_RDWR);
        if (opened < 0) return;
        if (opened != fd) close(opened);  // a lower one was free after all
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Norvy.scr: started by Windows as a screen saver, or from a console as a program. (Pictures
    // are written through Windows' own file handles, which a missing standard handle can't mix up.)
    (void)argc, (void)argv;
    reach_console();
    std::vector<std::string> args = windows_switches(command_line_arguments());
#else
    open_standard_descriptors();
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
