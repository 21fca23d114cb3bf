/*
 * Recognises the Escape key, pressed or released, in a given AppKit event or the application's
 * current one.
 */
#include "cocoa_key.h"

#include "objc.h"

namespace {

// NSEventType
const unsigned long key_down = 10;
const unsigned long key_up = 11;

}  // namespace

bool cocoa_event_is_escape(void* ns_event) {
    id event = static_cast<id>(ns_event);
    if (!event) return false;
    const unsigned long type = objc::send<unsigned long>(event, "type");
    // AppKit raises an exception when non-key events are asked for their characters.
    if (type != key_down && type != key_up) return false;
    id characters = objc::send<id>(event, "charactersIgnoringModifiers");
    // Dead keys give an empty string, where reading index 0 would raise.
    if (objc::send<unsigned long>(characters, "length") == 0) return false;
    return objc::send<unsigned short, unsigned long>(characters, "characterAtIndex:", 0ul) == 0x1B;
}

bool cocoa_current_event_is_escape() {
    id app = objc::send_class<id>("NSApplication", "sharedApplication");
    return cocoa_event_is_escape(objc::send<id>(app, "currentEvent"));
}
