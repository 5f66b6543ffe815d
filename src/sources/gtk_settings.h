// The desktop settings that GTK 3 reads itself: each GSettings key whose
// string GTK shows as a GtkSettings property, with the name an XSETTINGS
// manager publishes it by and the key GTK's settings.ini holds it under (the
// property's own name).  On X11, GTK takes these from the XSETTINGS manager,
// else from settings.ini, and never from GSettings; on Wayland from
// GSettings, but for the ones its Wayland backend does not translate, which
// it takes from settings.ini.  So for these keys the library asks the
// sources GTK asks in that session (the order is sources/order.h's).  Each
// row was compared with what GTK 3.24 itself shows, in both sessions.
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
    const char* xsettings;   // the name GTK reads from an XSETTINGS manager; null: none
    const char* property;    // the GtkSettings property, settings.ini's key
    const char* gtkDefault;  // what GTK 3 shows where no source holds it; null: none
    bool waylandGsettings;   // whether GTK on Wayland takes it from GSettings
};

// GTK 3.24's own defaults (Debian 11, 12 and 13 alike), which it shows on
// X11 where neither the manager nor settings.ini holds the setting.
constexpr Setting kSettings[] = {
    {"org.gnome.desktop.interface", "icon-theme", "Net/IconThemeName", "gtk-icon-theme-name", "Adwaita", true},
    {"org.gnome.desktop.interface", "gtk-theme", "Net/ThemeName", "gtk-theme-name", "Adwaita", true},
    {"org.gnome.desktop.interface", "cursor-theme", "Gtk/CursorThemeName", "gtk-cursor-theme-name", nullptr, true},
    {"org.gnome.desktop.interface", "font-name", "Gtk/FontName", "gtk-font-name", "Sans 10", true},
    {"org.gnome.desktop.interface", "gtk-key-theme", "Gtk/KeyThemeName", "gtk-key-theme-name", nullptr, true},
    {"org.gnome.desktop.interface", "gtk-im-module", "Gtk/IMModule", "gtk-im-module", nullptr, true},
    // GTK reads the menu bar's key from settings.ini alone: neither from a
    // manager's Gtk/MenuBarAccel nor, on Wayland, from GSettings.
    {"org.gnome.desktop.interface", "menubar-accel", nullptr, "gtk-menu-bar-accel", "F10", false},
    {"org.gnome.desktop.sound", "theme-name", "Net/SoundThemeName", "gtk-sound-theme-name", "freedesktop", true},
    {"org.gnome.desktop.wm.preferences", "button-layout", "Gtk/DecorationLayout", "gtk-decoration-layout",
     "menu:minimize,maximize,close", true},
};
constexpr size_t kCount = sizeof kSettings / sizeof kSettings[0];

// Every name GTK 3.24 reads from an XSETTINGS manager (its own table,
// gdk/x11/gdksettings.c, the same in Debian 11, 12 and 13; read off
// libgdk-3.so.0).  GTK refuses a property that gives one of these twice, and
// passes over every other name, twice or not.
constexpr const char* kXsettingsNamesGtkKnows[] = {
    "Net/DoubleClickTime", "Net/DoubleClickDistance", "Net/DndDragThreshold", "Net/CursorBlink",
    "Net/CursorBlinkTime", "Net/ThemeName", "Net/IconThemeName", "Gtk/ColorPalette", "Gtk/FontName",
    "Gtk/KeyThemeName", "Gtk/Modules", "Gtk/ButtonImages", "Gtk/MenuImages", "Gtk/CursorThemeName",
    "Gtk/CursorThemeSize", "Gtk/ColorScheme", "Gtk/EnableAnimations", "Xft/Antialias", "Xft/Hinting",
    "Xft/HintStyle", "Xft/RGBA", "Xft/DPI", "Gtk/EnableAccels", "Gtk/ScrolledWindowPlacement", "Gtk/IMModule",
    "Fontconfig/Timestamp", "Net/SoundThemeName", "Net/EnableInputFeedbackSounds", "Net/EnableEventSounds",
    "Gtk/CursorBlinkTimeout", "Gtk/ShellShowsAppMenu", "Gtk/ShellShowsMenubar", "Gtk/ShellShowsDesktop",
    "Gtk/SessionBusId", "Gtk/DecorationLayout", "Gtk/TitlebarDoubleClick", "Gtk/TitlebarMiddleClick",
    "Gtk/TitlebarRightClick", "Gtk/DialogsUseHeader", "Gtk/EnablePrimaryPaste", "Gtk/PrimaryButtonWarpsSlider",
    "Gtk/RecentFilesMaxAge", "Gtk/RecentFilesEnabled", "Gtk/KeynavUseCaret", "Gtk/OverlayScrolling",
    "Gdk/WindowScalingFactor", "Gdk/UnscaledDPI",
};
constexpr size_t kXsettingsNameCount = sizeof kXsettingsNamesGtkKnows / sizeof kXsettingsNamesGtkKnows[0];

// The index in kXsettingsNamesGtkKnows of `name`, or -1.
constexpr int xsettingsNameIndex(const char* name) {
    for (size_t i = 0; i < kXsettingsNameCount; ++i) {
        const char* a = kXsettingsNamesGtkKnows[i];
        const char* b = name;
        while (*a != '\0' && *a == *b) {
            ++a;
            ++b;
        }
        if (*a == *b) return static_cast<int>(i);
    }
    return -1;
}

// Every name a row reads from a manager is one GTK knows.
constexpr bool everyRowsNameIsKnown() {
    for (const Setting& setting : kSettings) {
        if (setting.xsettings != nullptr && xsettingsNameIndex(setting.xsettings) < 0) return false;
    }
    return true;
}
static_assert(everyRowsNameIsKnown());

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

// Whether kSettings[setting] is the decoration layout, which GTK on Wayland
// does not show as GSettings holds it (below).
inline bool isDecorationLayout(size_t setting) {
    return strcmp(kSettings[setting].property, "gtk-decoration-layout") == 0;
}

// The decoration layout GTK on Wayland shows for the window manager's button
// layout `wm` (GSettings' button-layout), in malloc's memory, or null where
// memory runs out.  As GTK 3.24 translates it (measured against GTK itself):
// the part before the first ':' and the part after it, each a list of names
// separated by ',', keep the names GTK knows, "appmenu" becoming "menu" and
// "menu" "icon", and drop every other name and the commas it leaves.
inline char* decorationLayoutOnWayland(const char* wm) {
    struct Name {
        const char* wm;
        const char* gtk;
    };
    static constexpr Name kKnown[] = {
        {"appmenu", "menu"}, {"menu", "icon"}, {"close", "close"}, {"minimize", "minimize"}, {"maximize", "maximize"}};
    const size_t length = strlen(wm);
    // No name GTK keeps is longer than the one it replaces, and a comma is
    // written only between two names kept: never longer than `wm`.
    char* const out = static_cast<char*>(malloc(length + 1));
    if (out == nullptr) return nullptr;
    size_t at = 0;
    // Writes the names of [begin, end) that GTK knows, in its own names.
    auto side = [&](const char* begin, const char* end) {
        bool kept = false;
        for (const char* name = begin; name <= end;) {
            const char* comma = static_cast<const char*>(memchr(name, ',', static_cast<size_t>(end - name)));
            if (comma == nullptr) comma = end;
            const auto n = static_cast<size_t>(comma - name);
            for (const Name& known : kKnown) {
                if (strlen(known.wm) != n || memcmp(known.wm, name, n) != 0) continue;
                if (kept) out[at++] = ',';
                memcpy(out + at, known.gtk, strlen(known.gtk));
                at += strlen(known.gtk);
                kept = true;
                break;
            }
            name = comma + 1;
        }
    };
    if (const char* const colon = strchr(wm, ':')) {
        side(wm, colon);
        out[at++] = ':';
        side(colon + 1, wm + length);
    } else {
        side(wm, wm + length);
    }
    out[at] = '\0';
    return out;
}

}  // namespace gtk_settings

#endif
