// The desktop libraries the library opens at first use, and its one lock.
//
// Nothing here is linked: libgconf-2.so.4 (and GObject and GLib through it) is
// opened with dlopen the first time a method needs it, and every function the
// library calls is found once, with dlsym on that library's own handle.  A
// machine without GConf (Debian 13 has none) therefore loads the library all
// the same; there GConf's answers are null.  A handle is never closed: GLib
// cannot be unloaded safely.
//
// This file's .cpp holds all the library's static data: the lock and the
// tables of found functions, constant-initialised, so that loading and
// unloading the library runs nothing.
#ifndef XDGDIRECTORY_LIBRARIES_H
#define XDGDIRECTORY_LIBRARIES_H

#include <stdint.h>

#include "gconf_abi.h"

namespace libraries {

// GConf's functions, and those of GObject and GLib that come with it.
struct Gconf {
    gconf_abi::ClientGetDefault clientGetDefault;
    gconf_abi::ClientGetString clientGetString;
    gconf_abi::ValidKey validKey;
    gconf_abi::ErrorQuark errorQuark;
    gconf_abi::ObjectUnref objectUnref;
    gconf_abi::TypeInit typeInit;
    glib_abi::Free free;
    glib_abi::ErrorFree errorFree;
    glib_abi::LogSetHandler logSetHandler;
    glib_abi::LogRemoveHandler logRemoveHandler;
};

// GConf's table, or null where libgconf-2.so.4 cannot be opened or lacks one
// of the functions.  The first call in the process opens it, under the lock,
// and that is the only attempt: a later call answers at once, without the
// lock.  Never call it while holding the lock.
const Gconf* gconf();

// Holds the library's one lock for its lifetime.  GConf's client and engine
// share unlocked state, so every use of GConf, and the opening of a library,
// happens under it.
class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

// The GConf lookups that ended since the process started.  A caller reads it
// before it waits for the lock, and later asks noReplySince() with it.
uint64_t gconfLookupsEnded();

// Whether a GConf lookup that ended after `ended` was read failed for want of
// the daemon's reply.  Call it with the lock held.
bool gconfNoReplySince(uint64_t ended);

// Records that a GConf lookup ended, and whether it failed for want of a
// reply.  Call it with the lock held.
void gconfLookupEnded(bool noReply);

}  // namespace libraries

#endif
