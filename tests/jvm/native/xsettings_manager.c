/*
 * A test XSETTINGS manager: publishes the property FILE names (a kind of
 * xsettings_property.h, the builder the native unit tests use too) as its
 * _XSETTINGS_SETTINGS property, the way a settings daemon does (its own
 * window owns _XSETTINGS_S<screen>, and a MANAGER message on the root window
 * tells clients), so that the tests can publish properties no real daemon
 * would.  It prints "ready" once it owns the selection, reads FILE and
 * publishes its kind anew on SIGHUP, and ends on SIGTERM.  SIGUSR1 makes it
 * chatty, publishing the property again as fast as it can, until the next
 * SIGUSR1.
 *
 *   xsettings_manager FILE
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <xcb/xcb.h>

#include "xsettings_property.h"

static xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
    if (reply == NULL) exit(1);
    xcb_atom_t a = reply->atom;
    free(reply);
    return a;
}

static void publish(xcb_connection_t* c, xcb_window_t window, xcb_atom_t settings, const char* file) {
    FILE* f = fopen(file, "rb");
    if (f == NULL) exit(1);
    char kind[64] = {0};
    size_t length = fread(kind, 1, sizeof kind - 1, f);
    fclose(f);
    while (length > 0 && (kind[length - 1] == '\n' || kind[length - 1] == ' ')) kind[--length] = '\0';
    struct xsettings_property property;
    if (!xsettings_property_kind(&property, kind)) exit(2);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, settings, settings, 8, (uint32_t)property.length,
                        property.bytes);
    xcb_flush(c);
    xsettings_property_free(&property);
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    sigprocmask(SIG_BLOCK, &signals, NULL);

    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(NULL, &screenNumber);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; i++) xcb_screen_next(&screens);
    xcb_window_t root = screens.data->root;
    xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, NULL);
    char name[32];
    snprintf(name, sizeof name, "_XSETTINGS_S%d", screenNumber);
    xcb_atom_t selection = atom(c, name);
    xcb_atom_t settings = atom(c, "_XSETTINGS_SETTINGS");
    xcb_atom_t manager = atom(c, "MANAGER");
    publish(c, window, settings, argv[1]);
    xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);

    xcb_client_message_event_t message;
    memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = root;
    message.type = manager;
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = selection;
    message.data.data32[2] = window;
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, (const char*)&message);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));  /* all of it done */
    printf("ready\n");
    fflush(stdout);

    int chatty = 0;
    for (;;) {
        int received = 0;
        if (chatty) {
            const struct timespec none = {0, 0};
            received = sigtimedwait(&signals, NULL, &none);
            if (received < 0) received = SIGHUP;
        } else {
            sigwait(&signals, &received);
        }
        if (received == SIGTERM) break;
        if (received == SIGUSR1) chatty = !chatty;
        publish(c, window, settings, argv[1]);
    }
    xcb_disconnect(c);
    return 0;
}
