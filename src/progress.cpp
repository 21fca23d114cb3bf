/*
 * Builds a self-overwriting status line and limits how often it is written. The constructor notes
 * the start time; update() measures from there, stays silent through the opening delay, then hands
 * the sink a carriage return, the text and an erase sequence. end() wipes the line and clears
 * drawn_, so the destructor can call it again without output. The platform sections supply only
 * the terminal test and the sink.
 */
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

// Seconds are rounded up before the form is chosen, so 59.2 becomes 60 and prints "1 min 0 s", not
// "60 s". Negative input counts as 0.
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

#ifdef _WIN32
// A console. Not every one takes escape sequences (Wine's shows them as text, as Windows' did
// before 10), so the end of an earlier, longer line is covered with spaces instead of erased.
bool stderr_is_terminal() {
    // GetConsoleMode fails for a file or pipe, which makes the result false.
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))), &mode);
}

Progress::Sink stderr_sink() {
    // width is the length of the last line written; it lives in the closure between calls.
    return [width = size_t{0}](const std::string& text) mutable {
        // "\r" + line + "\033[K", or "\r\033[K" to erase.
        std::string out = text;
        const size_t erase = out.find("\033[K");
        if (erase != std::string::npos) {
            out.erase(erase, 3);
            // The leading "\r" isn't counted. "\rabc" after a line of 5 gets two spaces; an erase
            // alone writes 5 spaces and a second "\r", so the cursor ends in the first column.
            const size_t line = erase - 1;
            if (line < width) out.append(width - line, ' ');
            if (line == 0) out += '\r';
            width = line;
        }
        std::fputs(out.c_str(), stderr);
        std::fflush(stderr);
    };
}
#else
bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

Progress::Sink stderr_sink() {
    return [](const std::string& text) {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    };
}
#endif

}  // namespace

Progress Progress::on_stderr(const char* units, uint64_t total, std::optional<uint64_t> clock_seed) {
    return Progress(units, total, clock_seed, stderr_is_terminal(), monotonic_seconds, stderr_sink());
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
    // The interval applies only once a line is drawn, so the first one appears as soon as the
    // delay is over.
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
    // Guards the division by zero and the unsigned subtraction. With 30 of 120 done in 10 s, 10 /
    // 30 * 90 gives 30 s left.
    if (done > 0 && done <= total_) {
        const double left = elapsed / static_cast<double>(done) * static_cast<double>(total_ - done);
        text += ", " + time_left(left) + " left";
    }
    if (clock_seed_) text += ", seed " + std::to_string(*clock_seed_);
    return text;
}
