// The order in which the sources answer getGconfValue: the one place that
// asks them, and the only module that includes their headers (but for the
// environment and GConf's start, which the JNI edge calls itself).
//
// For a GConf key, the first source that has a string answers, in the order
// in which GTK 3 in the same session reads its settings:
//  1. GConf (gconf_source.h).  A key GConf holds with a value of another
//     type, or one it refuses, answers null: no other source is asked.
//  2. For a key that GNOME's map (gconf_map.h) sends to a setting GTK reads
//     itself (gtk_settings.h):
//     - in an X11 session (xsettings_source::x11Session(), in a sandbox too):
//       the XSETTINGS manager (xsettings_source.h), where GTK reads the
//       setting from one, else GTK's settings.ini files
//       (settings_ini_source.h), else, where the display answered, GTK's
//       own default, which may be null: GTK on X11 never reads GSettings;
//     - in a Wayland session, for a setting GTK does not take from GSettings
//       there: settings.ini, else GTK's default; and the decoration layout
//       in GTK's names, as GTK shows GSettings' button layout there.
//     These need GLib and libxcb, not GIO.
//  3. Inside a Flatpak sandbox, the Settings portal (portal_source.h), for a
//     key of a fixed-path schema that GSettings' checks let through.
//  4. GSettings (gsettings_source.h), as on Wayland for the others, with no
//     display, and where the display cannot be asked.
#ifndef XDGDIRECTORY_ORDER_H
#define XDGDIRECTORY_ORDER_H

namespace order {

// An answer, and the function of the source that gave it that frees it.
struct Value {
    char* text;  // UTF-8; null: no source has a string
    void (*release)(char* text);
};

// The answer for the GConf key `key`.  Give a non-null text to its release.
Value gconfValue(const char* key);

}  // namespace order

#endif
