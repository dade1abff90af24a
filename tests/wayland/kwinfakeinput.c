// Sends input into a KWin session through its fake-input protocol, the only
// way into a headless KWin: it has no virtual-keyboard protocol and ignores
// XTest for Wayland clients. KWin grants the protocol to any client when
// started with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1.
//
//   kwin-fake-input STEP...
//     key CODE      press and release an evdev key code (KEY_D is 32)
//     down CODE     press a key (a modifier held across the next steps)
//     up CODE       release it
//     move X Y      put the pointer at X,Y (logical pixels)
//     click BUTTON  press and release a button (BTN_LEFT is 272)
//     sleep MS      wait, with everything so far delivered
//     type TEXT     press and release the keys of lowercase letters, digits
//                   and spaces
//
// Exits 0 once the compositor has received every step, 1 on a bad step or
// when the compositor lacks the protocol.
#include "fake-input-client-protocol.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

static struct org_kde_kwin_fake_input *fake;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        fake = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static int number(const char *text, long low, long high, long *out)
{
    char *end = NULL;
    long value = strtol(text, &end, 10);
    if (!text[0] || *end || value < low || value > high)
        return 0;
    *out = value;
    return 1;
}

// evdev codes of the keys `type` knows.
static int key_of(char c)
{
    static const char *const rows[] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const int first[] = {2, 16, 30, 44};
    if (c == ' ')
        return 57;
    for (int r = 0; r < 4; ++r) {
        const char *at = strchr(rows[r], c);
        if (at && c)
            return first[r] + (int)(at - rows[r]);
    }
    return -1;
}

static void key(int code)
{
    org_kde_kwin_fake_input_keyboard_key(fake, (uint32_t)code, 1);
    org_kde_kwin_fake_input_keyboard_key(fake, (uint32_t)code, 0);
}

int main(int argc, char **argv)
{
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "kwin-fake-input: no Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!fake) {
        fprintf(stderr, "kwin-fake-input: the compositor offers no org_kde_kwin_fake_input 4\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fake, "quorvi tests", "input for the tests");

    for (int i = 1; i < argc; ++i) {
        const char *step = argv[i];
        long a = 0, b = 0;
        int need = strcmp(step, "move") == 0 ? 2 : 1;
        if (i + need >= argc) {
            fprintf(stderr, "kwin-fake-input: %s wants %d argument(s)\n", step, need);
            return 1;
        }
        if (strcmp(step, "type") == 0) {
            for (const char *c = argv[++i]; *c; ++c) {
                int code = key_of(*c);
                if (code < 0) {
                    fprintf(stderr, "kwin-fake-input: cannot type '%c'\n", *c);
                    return 1;
                }
                key(code);
            }
        } else if (strcmp(step, "key") == 0 && number(argv[++i], 1, 767, &a)) {
            key((int)a);
        } else if (strcmp(step, "down") == 0 && number(argv[++i], 1, 767, &a)) {
            org_kde_kwin_fake_input_keyboard_key(fake, (uint32_t)a, 1);
        } else if (strcmp(step, "up") == 0 && number(argv[++i], 1, 767, &a)) {
            org_kde_kwin_fake_input_keyboard_key(fake, (uint32_t)a, 0);
        } else if (strcmp(step, "click") == 0 && number(argv[++i], 0x110, 0x117, &a)) {
            org_kde_kwin_fake_input_button(fake, (uint32_t)a, 1);
            org_kde_kwin_fake_input_button(fake, (uint32_t)a, 0);
        } else if (strcmp(step, "move") == 0 && number(argv[i + 1], 0, 100000, &a) &&
                   number(argv[i + 2], 0, 100000, &b)) {
            i += 2;
            org_kde_kwin_fake_input_pointer_motion_absolute(fake, wl_fixed_from_int((int)a), wl_fixed_from_int((int)b));
        } else if (strcmp(step, "sleep") == 0 && number(argv[++i], 0, 60000, &a)) {
            wl_display_roundtrip(display);
            struct timespec pause = {a / 1000, (a % 1000) * 1000000L};
            nanosleep(&pause, NULL);
        } else {
            fprintf(stderr, "kwin-fake-input: bad step at \"%s\"\n", step);
            return 1;
        }
    }
    int ok = wl_display_roundtrip(display) >= 0;
    wl_display_disconnect(display);
    return ok ? 0 : 1;
}
