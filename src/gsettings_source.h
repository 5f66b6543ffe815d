// GSettings as a source of answers, for GConf keys that GNOME maps to a
// GSettings key (gconf_map.h): the value of that key, the user's where set,
// else the system's or the schema's default, where the key holds a string
// (type "s", which enum keys are too).  libgio-2.0.so.0 is opened at first use;
// where it cannot be, nothing is found.
//
// Inside a Flatpak sandbox, where GSettings reads the application's own
// keyfile, a target that passes the checks below and is of a fixed-path
// schema (its map entry names no path) is first asked of the Settings portal
// (portal_source.h); where the portal gives no string, GSettings answers as
// it does outside.
//
// GSettings aborts the process on a schema that is not installed, on a
// relocatable schema without a path or a fixed-path schema given another one,
// and on a key the schema lacks; it prints a critical on an invalid path or a
// key of another type.  Each of these is checked first, and finds nothing.
//
// What it leaves in the process: GIO, GObject and GLib, never unloaded, and
// the threads GIO starts at the first lookup ("gdbus", "gmain", and dconf's
// "dconf worker" where dconf is the backend).  It keeps one settings object for
// each schema and path it has read (up to kMaxKept), so that a lookup sends
// nothing on the bus; the change notices GSettings queues for them are run
// off at each lookup.  GIO's own messages are dropped while it is asked (its
// log domains, under the lock); dconf writes its criticals with GLib's
// structured logging, which the library cannot silence without taking over
// the host's log writer, so those still reach stderr (dconf prints them where
// its runtime folder cannot be made).  The signal dispositions of the process
// are as they were: GIO sets SIGPIPE to be ignored when it first makes a
// socket, and the library puts the host's disposition back.
#ifndef XDGDIRECTORY_GSETTINGS_SOURCE_H
#define XDGDIRECTORY_GSETTINGS_SOURCE_H

#include <stddef.h>
#include <stdint.h>

namespace gsettings_source {

constexpr size_t kMaxKept = 64;

// The string at the GSettings key that `gconfKey` maps to, in GLib's memory
// (give it to release()), or null.  Takes the library's lock.
// `portalEndedBefore` is portal_source::endedSoFar(), read before the caller
// first waited for the lock.
char* lookUp(const char* gconfKey, uint64_t portalEndedBefore);

// The index in gtk_settings::kSettings of the GSettings key that `gconfKey`
// maps to, where that key is one GTK reads itself (of its fixed-path schema),
// or -1.  Takes the library's lock.
int gtkSetting(const char* gconfKey);

// Frees a value that lookUp() gave.
void release(char* value);

}  // namespace gsettings_source

#endif
