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
// The files are read at the first lookup and kept parsed; the library
// checks at most once a second whether the variables above or any file
// (identity, size, times) changed, and reads them anew if so.
#ifndef XDGDIRECTORY_SETTINGS_INI_SOURCE_H
#define XDGDIRECTORY_SETTINGS_INI_SOURCE_H

#include <stddef.h>

namespace settings_ini_source {

constexpr size_t kMaxFileSize = 1 << 20;

// The value of gtk_settings::kSettings[setting] in the files, in malloc's
// memory (give it to release()), or null.  Takes the library's lock.
char* lookUp(size_t setting);

void release(char* value);

// Frees the values read, to be read anew at the next lookup (the library is
// being unloaded).  Call it with the library's lock held.
void giveBack();

}  // namespace settings_ini_source

#endif
