#include "win32_entry.h"

#include <io.h>

#include <cstdio>

#include "cli.h"
#include "win32_text.h"
// After windows.h, which it builds on.
#include <shellapi.h>

std::vector<std::string> command_line_arguments() {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; words && i < count; ++i)
        args.push_back(narrow(words[i]));
    if (words) LocalFree(words);
    return args;
}

namespace {

// A file, a pipe or a console: something the program's parent gave it to write on.
bool given(DWORD which) {
    const HANDLE h = GetStdHandle(which);
    return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void reach_console() {
    const bool out = given(STD_OUTPUT_HANDLE), err = given(STD_ERROR_HANDLE);
    if ((!out || !err) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!out && std::freopen("CONOUT$", "w", stdout)) {
            SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));
        }
        if (!err && std::freopen("CONOUT$", "w", stderr)) {
            std::setvbuf(stderr, nullptr, _IONBF, 0);
            SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))));
        }
    }
}

void show_settings_box(uint64_t owner) {
    HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(owner));
    if (!IsWindow(window)) window = nullptr;
    MessageBoxW(window, widen(settings_text).c_str(), L"Norvy", MB_OK | MB_ICONINFORMATION);
}

void show_error_box(const std::string& message) {
    // Standard error reaches someone (a console, a file, a pipe): the message goes there alone.
    if (given(STD_ERROR_HANDLE)) return;
    MessageBoxW(nullptr, widen("Norvy can't start: " + message + ".").c_str(), L"Norvy", MB_OK | MB_ICONERROR);
}
