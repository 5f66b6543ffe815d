// GNOME's own map from GConf keys to GSettings keys: the ".convert" files
// that GNOME's packages install in GConf/gsettings/ under each folder of
// XDG_DATA_DIRS (see convert_syntax.h for their form).
//
// Where one GConf key is mapped more than once, the first mapping wins: in
// the order of XDG_DATA_DIRS, then of file names, then of groups and lines
// within a file.  A file that GLib's key-file parser refuses, that cannot be
// read, or that is over kMaxFileSize bytes, adds nothing; and files are read
// in that order up to kMaxMapFiles and kMaxMapBytes in all, the first that
// would go past either ending the map (GNOME's own come to some tens of
// KiB; a hundred of 3.9 MiB took 23 s and 1.8 GB to read).
//
// The map is read at the first lookup and kept, and read anew as
// files::stale() decides: at once where XDG_DATA_DIRS changed, and where a
// map folder or file has changed (checked at most every 0.15 s, by the
// folders' and files' identity, size and times), so an installed or removed
// package shows within a quarter of a second of a lookup.
#ifndef XDGDIRECTORY_GCONF_MAP_H
#define XDGDIRECTORY_GCONF_MAP_H

#include <stddef.h>

#include "platform/libraries.h"

namespace gconf_map {

constexpr size_t kMaxFileSize = 4 << 20;
constexpr size_t kMaxMapFiles = 1024;
constexpr size_t kMaxMapBytes = 4 * kMaxFileSize;

// What the GSettings source found of an entry's target, kept with the entry
// until the map is read anew: at first neither.
struct Checked {
    bool unusable;        // GSettings must not be asked for it
    GSettings* settings;  // the kept settings object that answers for it
};

struct Target {
    const char* schema;  // the schema's id
    const char* path;    // the path a relocatable schema is at; null where the group named none
    const char* key;     // the GSettings key
    Checked* checked;
};

// The GSettings key `gconfKey` maps to.  Call with the copy's lock held.
// The target stays valid until the next call.
bool find(const libraries::Glib& glib, const char* gconfKey, Target* target);

// The index in gtk_settings::kSettings of the GSettings key that `gconfKey`
// maps to, where that key is one GTK reads itself (of its fixed-path schema),
// or -1.  Needs GLib alone.  Call with the copy's lock held.
int gtkSetting(const char* gconfKey);

// Frees the map, to be read anew at the next lookup (the library is being
// unloaded).  Call it with the copy's lock held.
void giveBack();

}  // namespace gconf_map

#endif
