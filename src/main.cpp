// norvy-saver: parse the whole command line, then run one mode.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "modes.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    open_standard_descriptors();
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
