// Ctrl-C, Ctrl-Break and a closed console on Windows. The system calls the console's handler on a
// thread of its own, so the pending file is guarded by a lock rather than by blocking signals, and
// the run ends the way an unhandled Ctrl-C would end it, with STATUS_CONTROL_C_EXIT.
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "interrupt.h"
#include "win32_text.h"

namespace {

std::mutex held;
std::wstring pending_path;
bool pending = false;
HANDLE progress_on = nullptr;  // the console a progress line is on, or none
std::string erase_line;        // what covers it: spaces across the console, between returns

DWORD WINAPI erase_progress(void*) {
    DWORD written = 0;
    WriteFile(progress_on, erase_line.data(), static_cast<DWORD>(erase_line.size()), &written, nullptr);
    return 0;
}

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            break;
        default:
            return FALSE;
    }
    // Waits while the main thread makes or renames a temporary, and keeps it from starting another.
    held.lock();
    // The temporary is open with FILE_SHARE_DELETE: it goes when its handle closes, as the process ends.
    if (pending) DeleteFileW(pending_path.c_str());
    if (progress_on) {
        // A console that is closing may never take the write: it gets a moment, no more.
        if (HANDLE writer = CreateThread(nullptr, 0, erase_progress, nullptr, 0, nullptr)) {
            WaitForSingleObject(writer, 250);
            CloseHandle(writer);
        }
    }
    // Not ExitProcess: the main thread may be inside the GPU library, whose shutdown must not run
    // under it.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    return TRUE;
}

}  // namespace

void end_cleanly_on_signals() { SetConsoleCtrlHandler(on_console_event, TRUE); }

SignalsHeld::SignalsHeld() { held.lock(); }

SignalsHeld::~SignalsHeld() { held.unlock(); }

void set_pending_file(const std::string& path) {
    pending_path = widen(path);
    pending = true;
}

void clear_pending_file() { pending = false; }

void set_progress_shown(bool shown) {
    std::lock_guard<std::mutex> lock(held);
    progress_on = shown ? reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))) : nullptr;
    CONSOLE_SCREEN_BUFFER_INFO console{};
    const SHORT width = progress_on && GetConsoleScreenBufferInfo(progress_on, &console) ? console.dwSize.X : 80;
    erase_line = "\r" + std::string(static_cast<size_t>(std::max<SHORT>(width, 2) - 1), ' ') + "\r";
}
