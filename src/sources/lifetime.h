// The library's lifetime in one place: every module that keeps something
// between calls, and what each gives back when the JVM unloads the library
// (JNI_OnUnload, when the class loader that loaded it is collected; never at
// the process's exit, where other threads may still be inside a lookup).
//
// The modules that keep state, for this copy of the library:
//  - platform/libraries: the copy's lock and the tables of functions found
//    with dlsym.  Kept: the libraries they come from are never closed (GLib
//    cannot be unloaded safely), so the tables stay right for a reload.
//  - platform/process_shared: what every copy in the process shares.  Kept
//    until the process ends, for the other copies.
//  - sources/xsettings_source: the X connection (or the one being opened,
//    with its thread), the manager's window and the values it published.
//    Closed and freed; a connection still being opened is closed by its own
//    thread when it comes.
//  - sources/settings_ini_source: the values read from settings.ini.  Freed.
//  - sources/gsettings_source: the kept settings objects, their main
//    context, and GIO's shared session connection held for dconf.  Let go.
//  - sources/portal_source: the connection of its own to the session bus
//    and the portal's version.  Closed and forgotten.
//  - sources/gconf_map: GNOME's map, read from the .convert files.  Freed.
//  - gconf_source, environment, order: nothing between calls.
//
// The library is linked with -z nodelete: once loaded, its code and data stay
// mapped until the process ends, so that nothing GLib, GIO or libxcb may
// still call (the log handlers, a callback of a connection being made, the
// thread still opening an X connection) ever points into unmapped memory.
// The dynamic linker hands the same copy back to a later load of the same
// file, which finds everything given back and starts afresh.
#ifndef XDGDIRECTORY_LIFETIME_H
#define XDGDIRECTORY_LIFETIME_H

namespace lifetime {

// Gives back what every module above holds, under the copy's lock.
void giveBack();

}  // namespace lifetime

#endif
