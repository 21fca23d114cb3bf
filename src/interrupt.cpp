#include "interrupt.h"

#include <unistd.h>

#include <cstring>

namespace {

// Read by the handler, so only plain storage and sig_atomic_t flags.
char pending_path[4096];
volatile sig_atomic_t pending = 0;
volatile sig_atomic_t progress_shown = 0;

extern "C" void on_signal(int signal_number) {
    // Only async-signal-safe calls here.
    if (pending) unlink(pending_path);
    if (progress_shown) {
        static const char erase[] = "\r\033[K";
        ssize_t ignored = write(STDERR_FILENO, erase, sizeof erase - 1);
        (void)ignored;
    }
    // The handler was reset to the default on entry (SA_RESETHAND), and SA_NODEFER leaves the
    // signal unblocked, so this ends the process as if it had never been caught.
    raise(signal_number);
}

}  // namespace

void end_cleanly_on_signals() {
    for (int signal_number : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        sigaction(signal_number, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        // The other signal waits while one is being handled.
        sigaddset(&action.sa_mask, signal_number == SIGINT ? SIGTERM : SIGINT);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(signal_number, &action, nullptr);
    }
}

SignalsHeld::SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigprocmask(SIG_BLOCK, &held, &old_);
}

SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

void set_pending_file(const std::string& path) {
    if (path.size() >= sizeof pending_path) return;
    std::memcpy(pending_path, path.c_str(), path.size() + 1);
    pending = 1;
}

void clear_pending_file() { pending = 0; }

void set_progress_shown(bool shown) { progress_shown = shown ? 1 : 0; }
