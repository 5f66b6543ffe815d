// The library's lifetime in one place: every module that keeps something
// between calls, and what each gives back when the JVM unloads the library
// (JNI_OnUnload, when the last class loader that loaded this copy is
// collected; never at the process's exit, where other threads may still be
// inside a lookup).
//
// The modules that keep state, for this copy of the library:
//  - platform/libraries: the copy's lock and the tables of functions found
//    with dlsym.  Kept: the libraries they come from are never closed (GLib
//    cannot be unloaded safely), so the tables stay right for a reload.
//  - platform/process_shared: what every copy in the process shares.  Kept
//    until the process ends, for the other copies.
//  - sources/renewal: the renewer thread and its wake descriptor, and when
//    a lookup next wakes it.  The thread is told to end and joined first,
//    before the lock is taken (it takes the lock for each renewal); the
//    descriptor is closed.
//  - sources/kept_answers: the snapshots of the kept answers, the current
//    one, those retired and those disposed, and the global references to
//    Java strings kept with their answers.  Freed, and the references
//    deleted (no thread is inside a method then).
//  - sources/gconf_source: the connection that asked whether GConf's bus
//    answers.  Closed.
//  - sources/xsettings_source: the X connection (or the one being opened,
//    with its thread), the manager's window and the values it published.
//    Closed and freed; a connection still being opened is given up, and its
//    thread ends at once, closing what it made.
//  - sources/settings_ini_source: the values read from settings.ini.  Freed.
//  - sources/gsettings_source: the kept settings objects, their main
//    context, and GIO's shared session connection held for dconf.  Let go.
//  - sources/session_bus: the hook on GDBus's "closed" signal stays, as
//    GLib cannot remove one that may be running; it acts only while the
//    library runs a context of its own.
//  - sources/portal_source: the connection of its own to the session bus,
//    the portal's version and its kept answers.  Closed and forgotten.
//  - sources/gconf_map: GNOME's map, read from the .convert files.  Freed.
//  - environment, order: nothing between calls.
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

// A class loader has loaded this copy (JNI_OnLoad).  The copy counts its
// loads: the dynamic linker hands one copy to every loader that reaches
// its file by whatever path, and each loader unloads it on its own.
void loaded();

// What callers kept with the kept answers (the JNI edge's global
// references), given back to it with its own context.
using Dispose = void (*)(void* made, void* context);

// A loader of this copy has gone (JNI_OnUnload): where it was the last,
// what every module above holds is given back, under the copy's lock, and
// what callers kept with the answers to dispose(made, context).
void unloaded(Dispose dispose, void* context);

// Gives back what every module above holds, under the copy's lock.
void giveBack(Dispose dispose, void* context);

}  // namespace lifetime

#endif
