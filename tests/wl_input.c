// Input for the Wayland screen tests: a headless compositor's seat has no keyboard or pointer, so
// this client makes a virtual keyboard (with a US keymap of its own) and a virtual pointer, holds
// them for its whole life, and acts on commands read line by line from standard input:
//   key NAME    presses and releases the key whose keysym is NAME (a, Escape, Shift_L...)
//   move DX DY  moves the pointer by DX, DY
//   click       presses and releases the left button
//   wheel       turns the wheel one step down
// It answers "ok" on standard output once the compositor has seen each command, and once when the
// devices are there; "error: ..." for a command it can't carry out. It ends when its input does.
#define _GNU_SOURCE
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

static struct wl_seat* seat;
static struct zwp_virtual_keyboard_manager_v1* keyboard_manager;
static struct zwlr_virtual_pointer_manager_v1* pointer_manager;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
    (void)data;
    (void)version;
    if (!seat && strcmp(interface, wl_seat_interface.name) == 0)
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        keyboard_manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
    else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        pointer_manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static uint32_t now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint32_t)((uint64_t)t.tv_sec * 1000 + (uint64_t)t.tv_nsec / 1000000);
}

static struct xkb_keymap* keymap;

struct key_search {
    xkb_keysym_t sym;
    xkb_keycode_t found;
};

// Only a key's first level: a symbol reached with Shift would need the modifier sent as well.
static void match_key(struct xkb_keymap* map, xkb_keycode_t code, void* data) {
    struct key_search* search = data;
    const xkb_keysym_t* syms;
    if (search->found) return;
    if (xkb_keymap_key_get_syms_by_level(map, code, 0, 0, &syms) == 1 && syms[0] == search->sym)
        search->found = code;
}

// The keymap the compositor is given, as text in a sealed-off file it can map.
static int send_keymap(struct zwp_virtual_keyboard_v1* keyboard) {
    // Names alone, not the environment's XKB_DEFAULT_* settings: the same keys on every machine.
    struct xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    struct xkb_rule_names names = {.rules = "evdev", .model = "pc105", .layout = "us"};
    if (!context || !(keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS)))
        return -1;
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const size_t size = strlen(text) + 1;
    const int fd = memfd_create("wl_input-keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, text, size) != (ssize_t)size) return -1;
    free(text);
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
    close(fd);
    return 0;
}

// Answers once the compositor has handled everything sent so far.
static int answer(struct wl_display* display, const char* error) {
    if (wl_display_roundtrip(display) < 0) {
        fputs("wl_input: the compositor is gone\n", stderr);
        return -1;
    }
    if (error)
        printf("error: %s\n", error);
    else
        puts("ok");
    fflush(stdout);
    return 0;
}

int main(void) {
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fputs("wl_input: no Wayland display\n", stderr);
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!seat || !keyboard_manager || !pointer_manager) {
        fputs("wl_input: the compositor offers no seat, virtual keyboard or virtual pointer\n", stderr);
        return 1;
    }
    struct zwp_virtual_keyboard_v1* keyboard =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboard_manager, seat);
    struct zwlr_virtual_pointer_v1* pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointer_manager, seat);
    if (send_keymap(keyboard) != 0) {
        fputs("wl_input: no US keymap\n", stderr);
        return 1;
    }

    if (answer(display, NULL) != 0) return 1;

    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        const char* error = NULL;
        char name[128];
        double dx, dy;
        const uint32_t time = now_ms();
        line[strcspn(line, "\n")] = '\0';
        if (sscanf(line, "key %127s", name) == 1) {
            struct key_search search = {xkb_keysym_from_name(name, XKB_KEYSYM_NO_FLAGS), 0};
            if (search.sym != XKB_KEY_NoSymbol) xkb_keymap_key_for_each(keymap, match_key, &search);
            if (!search.found) {
                error = "no such key on a US keyboard's first level";
            } else {
                // The protocol's codes are evdev's, which xkb numbers 8 higher.
                zwp_virtual_keyboard_v1_key(keyboard, time, search.found - 8, WL_KEYBOARD_KEY_STATE_PRESSED);
                zwp_virtual_keyboard_v1_key(keyboard, time, search.found - 8, WL_KEYBOARD_KEY_STATE_RELEASED);
            }
        } else if (sscanf(line, "move %lf %lf", &dx, &dy) == 2) {
            zwlr_virtual_pointer_v1_motion(pointer, time, wl_fixed_from_double(dx), wl_fixed_from_double(dy));
            zwlr_virtual_pointer_v1_frame(pointer);
        } else if (strcmp(line, "click") == 0) {
            zwlr_virtual_pointer_v1_button(pointer, time, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
            zwlr_virtual_pointer_v1_frame(pointer);
            zwlr_virtual_pointer_v1_button(pointer, time, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
            zwlr_virtual_pointer_v1_frame(pointer);
        } else if (strcmp(line, "wheel") == 0) {
            // axis_discrete carries the continuous value too; a separate axis request would add
            // to the same step and double it.
            zwlr_virtual_pointer_v1_axis_source(pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
            zwlr_virtual_pointer_v1_axis_discrete(pointer, time, WL_POINTER_AXIS_VERTICAL_SCROLL,
                                                  wl_fixed_from_int(15), 1);
            zwlr_virtual_pointer_v1_frame(pointer);
        } else {
            error = "unknown command";
        }
        if (answer(display, error) != 0) return 1;
    }
    return 0;
}
