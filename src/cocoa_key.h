// macOS: the key of an AppKit event, for the program's windows.
#pragma once

// Whether `ns_event` (an NSEvent, or null) is a key down or key up whose character under the
// current layout, modifiers aside, is Escape. Any other event (a modifier's flags change, which
// GLFW reports as a key too) is not asked for its characters: AppKit raises an exception for that.
bool cocoa_event_is_escape(void* ns_event);

// The same for the event the application is handling now.
bool cocoa_current_event_is_escape();
