// Ending a run on Ctrl-C (SIGINT) or SIGTERM the conventional way (the signal's default action,
// so status 128 + the signal), without leaving a half-written temporary file or a progress line.
// On Windows the same for Ctrl-C, Ctrl-Break and a closed console, which end a process with
// STATUS_CONTROL_C_EXIT.
#pragma once

#ifndef _WIN32
#include <signal.h>
#endif

#include <string>

// Installs the handlers for SIGINT and SIGTERM (on Windows, the console's handler); a signal the
// process was started ignoring stays ignored.
void end_cleanly_on_signals();

// Holds SIGINT and SIGTERM back for its lifetime, so that making or renaming a temporary file and
// recording it happen together; a signal that came meanwhile is acted on at the end. (On Windows
// the console's handler runs on a thread of its own, and waits for this to end.)
class SignalsHeld {
  public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

#ifndef _WIN32
  private:
    sigset_t old_;
#endif
};

// The temporary file being written now, removed if the run is interrupted. Call both under
// SignalsHeld. The path must be shorter than 4096 bytes.
void set_pending_file(const std::string& path);
void clear_pending_file();

// Whether a progress line is on standard error, to be erased if the run is interrupted.
void set_progress_shown(bool shown);
