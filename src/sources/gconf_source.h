// GConf as a source of answers: the user's GConf database, read through the
// default client of libgconf-2.so.4, which is opened at first use.
//
// Where GConf cannot be opened (not installed, a broken file, a library that
// lacks a function), initialise() does nothing and every lookup finds nothing.
// Nothing here prints: GConf's warnings are dropped while it is asked.
//
// GConf reaches its daemon with libdbus, whose handshake with a bus has no
// timeout (a bus that accepts and never speaks holds the asking thread, and
// GConf's lock with it, for ever), and which starts a bus of its own
// (dbus-launch) where the process knows none.  So GConf is asked only of a
// session bus whose address the process knows (DBUS_SESSION_BUS_ADDRESS, or
// XDG_RUNTIME_DIR's "bus") and which has answered a connection of the
// library's own within session_bus::kTimeoutMs: mayAsk() tells, and asks the
// bus once per address.  Any other bus counts as a GConf that gave no reply.
#ifndef XDGDIRECTORY_GCONF_SOURCE_H
#define XDGDIRECTORY_GCONF_SOURCE_H

#include <stdint.h>

namespace gconf_source {

// Starts GLib's type system, which GConf's client needs (GLib 2.36 and later
// start it by themselves).
void initialise();

enum class Found {
    kString,     // the key holds a string: the answer
    kOtherType,  // the key holds a value of another type
    kRefused,    // a key GConf refuses, or one over 4096 bytes: not asked
    kNothing,    // no value at the key, or GConf is missing or could not answer
};

struct Answer {
    Found found;
    char* value;  // with kString: the string, UTF-8 as GConf stores it; give it to release()
};

// Whether GConf may be asked: it is installed, and the session bus has
// answered, as above.  The first call for a bus address waits for it at most
// session_bus::kTimeoutMs; a later one, while the bus has not answered yet,
// does not wait.  Call it with the copy's lock held.
bool mayAsk();

// Whether GConf refuses `key` (it aborts the process on one, so such keys are
// never asked), or it is over 4096 bytes: a key that answers null, whatever
// the other sources hold.  Where GConf is missing, it cannot tell such keys,
// and refuses none but the long ones.
bool refuses(const char* key);

// GConf's lookups ended so far, in every copy: read before a caller waits
// for a lock, and given to lookUp().
uint64_t endedSoFar();

// Asks GConf for the string at `key`, where mayAsk() said so.  Lookups take
// turns on the process lock; a caller that was already waiting when a
// lookup failed for want of the daemon's reply (one that ended after
// endedSoFar() gave `endedBefore`) does not ask again, and finds nothing at
// once.
Answer lookUp(const char* key, uint64_t endedBefore);

// Closes the connection mayAsk() asked the bus with (the library is being
// unloaded).  Call it with the copy's lock held.
void giveBack();

// Frees a value that lookUp() gave.
void release(char* value);

}  // namespace gconf_source

#endif
