// GSettings as a source of answers, for GConf keys that GNOME maps to a
// GSettings key (gconf_map.h): the value of that key, the user's where set,
// else the system's or the schema's default, where the key holds a string
// (type "s", which enum keys are too).  libgio-2.0.so.0 is opened at first use;
// where it cannot be, nothing is found.
//
// A caller may have another source asked first for a target that passes the
// checks below, under the same lock and with GIO quieted (the order module
// asks the Settings portal so, inside a Flatpak sandbox); where it gives no
// string, GSettings answers.
//
// GSettings aborts the process on a schema that is not installed, on a
// relocatable schema without a path or a fixed-path schema given another one,
// and on a key the schema lacks; it prints a critical on an invalid path or a
// key of another type.  Each of these is checked first, and finds nothing.
//
// GLib and dconf open their files blocking, so none of those a user's files
// or environment choose may be a FIFO or a device: where a compiled schemas
// file GLib would read first is one, GSettings is not asked; where dconf's
// profile or a database it names is one, the schema's default answers, as
// where the user's database is missing.  dconf's are checked again at each
// refresh, as dconf opens the user's database anew whenever it changes.
//
// What it leaves in the process: GIO, GObject and GLib, never unloaded, and
// the threads GIO starts at the first lookup ("gdbus", "gmain", and dconf's
// "dconf worker" where dconf is the backend).  Where dconf is the backend it
// holds GIO's shared session connection (session_bus.h), so that the bus
// going away cannot end the process.  It keeps one settings object for
// each schema and path it has read (up to kMaxKept), so that a lookup sends
// nothing on the bus; the change notices GSettings queues for them are run
// off at each refresh().  GIO's own messages are dropped on the thread that asks
// it (its log domains, process_shared.h); dconf writes its criticals with GLib's
// structured logging, which the library cannot silence without taking over
// the host's log writer, so those still reach stderr (dconf prints them where
// its runtime folder cannot be made).  The signal dispositions of the process
// are never changed: GIO would set SIGPIPE to be ignored when it first makes
// a socket, and the library keeps it from doing so (session_bus::readySockets).
#ifndef XDGDIRECTORY_GSETTINGS_SOURCE_H
#define XDGDIRECTORY_GSETTINGS_SOURCE_H

#include <stddef.h>
#include <stdint.h>

#include "platform/libraries.h"

namespace gsettings_source {

constexpr size_t kMaxKept = 64;

// Asked before GSettings for a target that passed the checks: `path` is null
// for a fixed-path schema's key, else the path of the relocatable schema.
// Called with the lock held, once GIO's socket class has started (SIGPIPE
// saved) and with GIO's messages silenced; gives a string in GLib's memory,
// or null to leave the answer to GSettings.
using First = char* (*)(const libraries::Gio& gio, const char* schema, const char* path, const char* key,
                        const void* context);

// The string at the GSettings key that `gconfKey` maps to (`first`'s, where
// it is given and has one), in GLib's memory (give it to release()), or
// null.  `context` is passed to `first`.  Call it with the copy's lock held.
char* lookUp(const char* gconfKey, First first, const void* context);

// Runs off the change notices GSettings queued for the kept objects (values
// themselves are read afresh from dconf's database at each lookUp), and has
// dconf's files checked again.  Call it with the copy's lock held.
void refresh();

// Frees a value that lookUp() gave.
void release(char* value);

// Lets go of the kept settings objects (the map's entries that name them
// must be let go of too: gconf_map::giveBack()), their main context and the
// held bus connection (the library is being unloaded).  Call it with the
// copy's lock held.
void giveBack();

}  // namespace gsettings_source

#endif
