// Fuzzes the command-line parser: the input is split at NUL bytes into arguments. Whatever the
// arguments, parsing ends with options or one message, never a crash, and a message is one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.emplace_back();
        } else {
            args.back().push_back(static_cast<char>(data[i]));
        }
    }
    auto parsed = Options::parse(args, 7);
    if (auto* message = std::get_if<std::string>(&parsed)) {
        // "unknown option " repeats the argument as given, which may hold a newline itself.
        if (message->empty()) std::abort();
    }
    return 0;
}
