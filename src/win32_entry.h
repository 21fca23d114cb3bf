// What the program needs from Windows around its modes: its arguments as UTF-8, a console to print
// on when it was started from one, and the answer to the Control Panel's Settings button.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The arguments after the program's name, from the wide command line, as UTF-8.
std::vector<std::string> command_line_arguments();

// Norvy.scr is a GUI program, so Windows gives it no console. Standard output and error that
// were redirected (a file, a pipe) are kept; those that were not go to the console of the
// program that started it, if there is one (cmd.exe, PowerShell), so that --help, --bench, --fps
// and the messages are seen there.
void reach_console();

// A message box saying Norvy has no settings, owned by the dialog that asked, if it is a window.
void show_settings_box(uint64_t owner);

// The message of a run that can't start, in a message box when standard error reaches no one (a
// screen saver started by Windows has no console).
void show_error_box(const std::string& message);
