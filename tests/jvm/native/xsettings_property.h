/*
 * The one builder of XSETTINGS properties the tests use: the native unit
 * tests of the library's reader (tests/unit/xsettings_format_test.cpp) and
 * the tests' own manager, which publishes them to the JVM tests
 * (xsettings_manager.c).  A property is built in either byte order, setting
 * by setting, as a manager writes it; xsettings_property_kind() builds the
 * named properties the JVM tests publish, good and hostile.
 *
 * Header-only C, usable from C++.  Memory is malloc's; on running out of it
 * the program ends, which is all a test needs.
 */
#ifndef XDGDIRECTORY_TESTS_XSETTINGS_PROPERTY_H
#define XDGDIRECTORY_TESTS_XSETTINGS_PROPERTY_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

struct xsettings_property {
    unsigned char* bytes;
    size_t length;
    size_t capacity;
    int big_endian;
};

static inline void xsettings_property_put(struct xsettings_property* p, const void* data, size_t length) {
    if (p->length + length > p->capacity) {
        size_t capacity = p->capacity == 0 ? 256 : p->capacity;
        while (capacity < p->length + length) capacity *= 2;
        unsigned char* grown = (unsigned char*)realloc(p->bytes, capacity);
        if (grown == NULL) abort();
        p->bytes = grown;
        p->capacity = capacity;
    }
    if (length > 0) memcpy(p->bytes + p->length, data, length);
    p->length += length;
}

static inline void xsettings_property_card32(struct xsettings_property* p, uint32_t value) {
    unsigned char b[4];
    for (int i = 0; i < 4; ++i) b[i] = (unsigned char)(value >> (p->big_endian ? 24 - 8 * i : 8 * i));
    xsettings_property_put(p, b, 4);
}

static inline void xsettings_property_pad(struct xsettings_property* p) {
    static const unsigned char zeros[4] = {0, 0, 0, 0};
    xsettings_property_put(p, zeros, (4 - p->length % 4) % 4);
}

/* Starts a property: its byte order, serial 7, and `count` settings to follow. */
static inline void xsettings_property_begin(struct xsettings_property* p, int big_endian, uint32_t count) {
    static const unsigned char head[4] = {0, 0, 0, 0};
    p->bytes = NULL;
    p->length = p->capacity = 0;
    p->big_endian = big_endian;
    xsettings_property_put(p, head, 4);
    p->bytes[0] = big_endian ? 1 : 0;
    xsettings_property_card32(p, 7);
    xsettings_property_card32(p, count);
}

/* A setting's head: its type, its name padded, its last-change serial. */
static inline void xsettings_property_head(struct xsettings_property* p, unsigned char type, const char* name) {
    const size_t length = strlen(name);
    const unsigned char head[4] = {
        type, 0, (unsigned char)(p->big_endian ? length >> 8 : length), (unsigned char)(p->big_endian ? length : length >> 8)};
    xsettings_property_put(p, head, 4);
    xsettings_property_put(p, name, length);
    xsettings_property_pad(p);
    xsettings_property_card32(p, 3);
}

/* A string setting of `length` bytes (any bytes: the reader must judge them). */
static inline void xsettings_property_string(struct xsettings_property* p, const char* name, const char* value,
                                             size_t length) {
    xsettings_property_head(p, 1, name);
    xsettings_property_card32(p, (uint32_t)length);
    xsettings_property_put(p, value, length);
    xsettings_property_pad(p);
}

static inline void xsettings_property_integer(struct xsettings_property* p, const char* name, uint32_t value) {
    xsettings_property_head(p, 0, name);
    xsettings_property_card32(p, value);
}

static inline void xsettings_property_colour(struct xsettings_property* p, const char* name) {
    xsettings_property_head(p, 2, name);
    xsettings_property_card32(p, 0xFFFF0000u);
    xsettings_property_card32(p, 0xFFFF0000u);
}

static inline void xsettings_property_free(struct xsettings_property* p) {
    free(p->bytes);
    p->bytes = NULL;
    p->length = p->capacity = 0;
}

/* Where a property's first setting's string length is, when that setting is
 * Net/IconThemeName: after the 12-byte head, the setting's 4-byte head, its
 * 17-byte name padded to 20, and its serial. */
#define XSETTINGS_PROPERTY_FIRST_STRING_LENGTH (12 + 4 + 20 + 4)

/* The value the good properties publish for Net/IconThemeName. */
#define XSETTINGS_PROPERTY_GOOD_ICONS "icons-from-the-manager"

/* Overwrites a CARD32 of the property, in its own byte order. */
static inline void xsettings_property_set_card32(struct xsettings_property* p, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) p->bytes[offset + i] = (unsigned char)(value >> (p->big_endian ? 24 - 8 * i : 8 * i));
}

/* Net/IconThemeName as `icons`, then an integer setting; with count 3,
 * Net/IconThemeName once more. */
static inline void xsettings_property_icons(struct xsettings_property* p, int big_endian, const char* icons,
                                            size_t length, uint32_t count) {
    xsettings_property_begin(p, big_endian, count);
    xsettings_property_string(p, "Net/IconThemeName", icons, length);
    xsettings_property_integer(p, "Gtk/CursorBlinkTime", 1200);
    if (count == 3) xsettings_property_string(p, "Net/IconThemeName", "second", 6);
}

/* The names of the nine string settings GTK reads itself, which "every-row"
 * publishes, each as "published <name>". */
static const char* const xsettings_property_gtk_names[] = {
    "Net/IconThemeName", "Net/ThemeName", "Gtk/CursorThemeName", "Gtk/FontName", "Gtk/KeyThemeName",
    "Gtk/IMModule", "Gtk/MenuBarAccel", "Net/SoundThemeName", "Gtk/DecorationLayout"};

/*
 * The properties the JVM tests publish, by name: "little-endian" and
 * "big-endian" are good (Net/IconThemeName is XSETTINGS_PROPERTY_GOOD_ICONS),
 * and so is "chatty" (little-endian, for a manager that publishes it often);
 * "every-row" publishes each of the nine settings GTK reads itself, as
 * "published <name>"; "not-utf8" holds a string that is not UTF-8, which
 * must count as not published; "integer-icons", "nul-in-string" and
 * "colour-icons" publish the icon theme as the integer 42, as "Ab\0cd" and
 * as a colour, which GTK 3 shows as "42", "Ab" and null;
 * "duplicate-known-name" gives a name GTK knows (Net/DoubleClickTime) twice,
 * for which GTK refuses it whole; each other one lies in one way and must
 * be refused whole.
 * Whether the name is known.
 */
static inline int xsettings_property_kind(struct xsettings_property* p, const char* kind) {
    const int big = strcmp(kind, "big-endian") == 0;
    const char* good = XSETTINGS_PROPERTY_GOOD_ICONS;
    xsettings_property_icons(p, big, good, strlen(good), 2);
    if (strcmp(kind, "little-endian") == 0 || strcmp(kind, "chatty") == 0 || big) return 1;
    if (strcmp(kind, "truncated") == 0) {
        p->length -= 6;
    } else if (strcmp(kind, "string-past-end") == 0) {
        xsettings_property_set_card32(p, XSETTINGS_PROPERTY_FIRST_STRING_LENGTH, 1u << 20);
    } else if (strcmp(kind, "name-past-end") == 0) {
        p->bytes[14] = 0xff;
        p->bytes[15] = 0x7f;
    } else if (strcmp(kind, "huge-count") == 0) {
        xsettings_property_set_card32(p, 8, 0x7fffffffu);
    } else if (strcmp(kind, "byte-order") == 0) {
        p->bytes[0] = 7;
    } else if (strcmp(kind, "unknown-type") == 0) {
        p->bytes[12] = 9;
    } else if (strcmp(kind, "not-utf8") == 0) {
        xsettings_property_free(p);
        xsettings_property_icons(p, 0, "caf\xe9", 4, 1);
    } else if (strcmp(kind, "duplicate") == 0) {
        xsettings_property_free(p);
        xsettings_property_icons(p, 0, good, strlen(good), 3);
    } else if (strcmp(kind, "empty") == 0) {
        p->length = 0;
    } else if (strcmp(kind, "integer-icons") == 0) {
        xsettings_property_free(p);
        xsettings_property_begin(p, 0, 1);
        xsettings_property_integer(p, "Net/IconThemeName", 42);
    } else if (strcmp(kind, "nul-in-string") == 0) {
        xsettings_property_free(p);
        xsettings_property_icons(p, 0, "Ab\0cd", 5, 1);
    } else if (strcmp(kind, "duplicate-known-name") == 0) {
        xsettings_property_free(p);
        xsettings_property_begin(p, 0, 3);
        xsettings_property_string(p, "Net/IconThemeName", good, strlen(good));
        xsettings_property_integer(p, "Net/DoubleClickTime", 400);
        xsettings_property_integer(p, "Net/DoubleClickTime", 250);
    } else if (strcmp(kind, "colour-icons") == 0) {
        xsettings_property_free(p);
        xsettings_property_begin(p, 0, 1);
        xsettings_property_colour(p, "Net/IconThemeName");
    } else if (strcmp(kind, "every-row") == 0) {
        const size_t count = sizeof xsettings_property_gtk_names / sizeof xsettings_property_gtk_names[0];
        xsettings_property_free(p);
        xsettings_property_begin(p, 0, (uint32_t)count);
        for (size_t i = 0; i < count; ++i) {
            char value[64];
            strcpy(value, "published ");
            strcat(value, xsettings_property_gtk_names[i]);
            xsettings_property_string(p, xsettings_property_gtk_names[i], value, strlen(value));
        }
    } else {
        return 0;
    }
    return 1;
}

/* The kinds xsettings_property_kind() knows, the good ones first. */
static const char* const xsettings_property_kinds[] = {
    "little-endian", "big-endian", "truncated", "string-past-end", "name-past-end", "huge-count",
    "byte-order", "unknown-type", "not-utf8", "duplicate", "empty", "every-row", "integer-icons", "nul-in-string",
    "duplicate-known-name", "colour-icons"};

#endif
