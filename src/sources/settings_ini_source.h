// GTK 3's settings.ini files as a source of answers: where GTK on X11 finds
// a setting that no XSETTINGS manager publishes (a window manager alone, say).
//
// GTK reads, in this order, each later file overriding the earlier ones key
// by key: /usr/share/gtk-3.0/settings.ini, /etc/gtk-3.0/settings.ini, then
// gtk-3.0/settings.ini under each folder of XDG_CONFIG_DIRS (default
// /etc/xdg) in their order, then under XDG_CONFIG_HOME (default
// $HOME/.config).  The library reads the same files the same way: with
// GLib's key-file parser, the [Settings] group, the key named after the
// GtkSettings property; a file the parser refuses adds nothing, and a value
// that is not valid UTF-8 leaves the key to the files before it, as in GTK.
// A folder that is not absolute is passed over, where GTK would read it
// relative to the working directory.  A file over kMaxFileSize bytes, or
// one that is no regular file, adds nothing.
//
// The files are read at the first lookup and kept parsed, and read anew as
// files::stale() decides: at once where the variables above changed, and
// where any file (identity, size, times) changed, checked at most once a
// second.
#ifndef XDGDIRECTORY_SETTINGS_INI_SOURCE_H
#define XDGDIRECTORY_SETTINGS_INI_SOURCE_H

#include <stddef.h>

namespace settings_ini_source {

// GTK reads a file of any size; the library reads none larger than this, so
// that a hostile file (a sparse one of gigabytes) cannot take the process's
// memory, and a settings.ini of GTK's few dozen keys is far below it.
constexpr size_t kMaxFileSize = 1 << 20;

// The value of gtk_settings::kSettings[setting] in the files, or null;
// valid until the next call.  Call it with the copy's lock held.
const char* value(size_t setting);

// Frees the values read, to be read anew at the next lookup (the library is
// being unloaded).  Call it with the copy's lock held.
void giveBack();

}  // namespace settings_ini_source

#endif
