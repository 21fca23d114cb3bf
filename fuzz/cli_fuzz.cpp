// Fuzzes the command line: the input is split at NUL bytes into arguments. Whatever the arguments,
// they end in a run plan or in one message with status 2, never a crash, and no plan is endless:
// parsing, then the checks the drawing modes make before they draw.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "plan.h"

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
        return 0;
    }
    auto plan = plan_run(std::get<Options>(parsed));
    if (auto* failure = std::get_if<Failure>(&plan)) {
        if (failure->message.empty() || failure->status != 2) std::abort();
        return 0;
    }
    const RunPlan& run = std::get<RunPlan>(plan);
    if (run.steps > max_steps || run.pictures > max_steps) std::abort();
    if (std::get<Options>(parsed).mode.is<Mode::Snapshot>() && run.pictures > max_frames) std::abort();
    return 0;
}
