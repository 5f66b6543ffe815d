// The desktop settings that GTK 3 reads itself: each GSettings key whose
// string GTK shows as a GtkSettings property, with the name an XSETTINGS
// manager publishes it by and the key GTK's settings.ini holds it under (the
// property's own name).  On X11, GTK takes these from the XSETTINGS manager,
// else from settings.ini, and never from GSettings; so for these keys the
// library asks those sources first there (the order is sources/order.h's).
//
// Only GTK 3's string properties that it still honours are here; its
// deprecated, ignored ones (gtk-color-scheme, gtk-color-palette) are not.
#ifndef XDGDIRECTORY_GTK_SETTINGS_H
#define XDGDIRECTORY_GTK_SETTINGS_H

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

namespace gtk_settings {

struct Setting {
    const char* schema;      // the GSettings schema's id
    const char* key;         // and key
    const char* xsettings;   // the name an XSETTINGS manager publishes
    const char* property;    // the GtkSettings property, settings.ini's key
    const char* gtkDefault;  // what GTK 3 shows where no source holds it; null: none
};

// GTK 3.24's own defaults (Debian 11, 12 and 13 alike), which it shows on
// X11 where neither the manager nor settings.ini holds the setting.
constexpr Setting kSettings[] = {
    {"org.gnome.desktop.interface", "icon-theme", "Net/IconThemeName", "gtk-icon-theme-name", "Adwaita"},
    {"org.gnome.desktop.interface", "gtk-theme", "Net/ThemeName", "gtk-theme-name", "Adwaita"},
    {"org.gnome.desktop.interface", "cursor-theme", "Gtk/CursorThemeName", "gtk-cursor-theme-name", nullptr},
    {"org.gnome.desktop.interface", "font-name", "Gtk/FontName", "gtk-font-name", "Sans 10"},
    {"org.gnome.desktop.interface", "gtk-key-theme", "Gtk/KeyThemeName", "gtk-key-theme-name", nullptr},
    {"org.gnome.desktop.interface", "gtk-im-module", "Gtk/IMModule", "gtk-im-module", nullptr},
    {"org.gnome.desktop.interface", "menubar-accel", "Gtk/MenuBarAccel", "gtk-menu-bar-accel", "F10"},
    {"org.gnome.desktop.sound", "theme-name", "Net/SoundThemeName", "gtk-sound-theme-name", "freedesktop"},
    {"org.gnome.desktop.wm.preferences", "button-layout", "Gtk/DecorationLayout", "gtk-decoration-layout",
     "menu:minimize,maximize,close"},
};
constexpr size_t kCount = sizeof kSettings / sizeof kSettings[0];

// The index in kSettings of `key` of the fixed-path schema `schema`, or -1.
inline int find(const char* schema, const char* key) {
    for (size_t i = 0; i < kCount; ++i) {
        if (strcmp(kSettings[i].key, key) == 0 && strcmp(kSettings[i].schema, schema) == 0) return static_cast<int>(i);
    }
    return -1;
}

// GTK's default of kSettings[setting], in malloc's memory, or null.
inline char* gtkDefault(size_t setting) {
    const char* const value = kSettings[setting].gtkDefault;
    return value != nullptr ? strdup(value) : nullptr;
}

inline void release(char* value) { free(value); }

}  // namespace gtk_settings

#endif
