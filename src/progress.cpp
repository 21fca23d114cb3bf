#include "progress.h"

#ifdef _WIN32
#include <io.h>

#include "win32_text.h"
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bench.h"
#include "interrupt.h"

std::string time_left(double seconds) {
    const uint64_t s = static_cast<uint64_t>(std::ceil(std::max(seconds, 0.0)));
    char text[64];
    if (s < 60) {
        std::snprintf(text, sizeof text, "%llu s", static_cast<unsigned long long>(s));
    } else if (s < 3600) {
        std::snprintf(text, sizeof text, "%llu min %llu s", static_cast<unsigned long long>(s / 60),
                      static_cast<unsigned long long>(s % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu h %llu min", static_cast<unsigned long long>(s / 3600),
                      static_cast<unsigned long long>(s % 3600 / 60));
    }
    return text;
}

namespace {

bool stderr_is_terminal() {
#ifdef _WIN32
    // A console that takes the line's escape sequences (Windows 10 and later, once asked to).
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))), &mode) &&
           (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

}  // namespace

Progress Progress::on_stderr(const char* units, uint64_t total, std::optional<uint64_t> clock_seed) {
    return Progress(units, total, clock_seed, stderr_is_terminal(), monotonic_seconds,
                    [](const std::string& text) {
                        std::fputs(text.c_str(), stderr);
                        std::fflush(stderr);
                    });
}

Progress::Progress(const char* units, uint64_t total, std::optional<uint64_t> clock_seed, bool shown, Clock now,
                   Sink out)
    : units_(units), total_(total), clock_seed_(clock_seed), shown_(shown), now_(std::move(now)), out_(std::move(out)) {
    if (shown_) start_ = now_();
}

Progress::~Progress() { end(); }

void Progress::update(uint64_t done) {
    if (!shown_) return;
    const double t = now_();
    if (t - start_ < delay || (drawn_ && t - last_ < interval)) return;
    last_ = t;
    // Return to the line's start and clear what an earlier, longer line left.
    out_("\r" + line(done, t - start_) + "\033[K");
    if (!drawn_) set_progress_shown(true);
    drawn_ = true;
}

void Progress::end() {
    if (!drawn_) return;
    out_("\r\033[K");
    set_progress_shown(false);
    drawn_ = false;
}

std::string Progress::line(uint64_t done, double elapsed) const {
    std::string text = "norvy-saver: " + std::to_string(done) + " of " + std::to_string(total_) + " " + units_;
    if (done > 0 && done <= total_) {
        const double left = elapsed / static_cast<double>(done) * static_cast<double>(total_ - done);
        text += ", " + time_left(left) + " left";
    }
    if (clock_seed_) text += ", seed " + std::to_string(*clock_seed_);
    return text;
}
