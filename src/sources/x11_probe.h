// Whether an X server refuses the library's connection, asked before libxcb
// connects: where the server refuses a client (an Xauthority the process
// does not have, as under sudo, in a container or over ssh), libxcb writes
// the server's reason straight to stderr, which is the host's.  So where the
// user has no Xauthority entry for the display (found with libXau as libxcb
// finds it, by the peer's address or this host's name), which is when libxcb
// would send no authorisation at all, the library first opens a connection
// of its own to the same server, sends a setup request without one, reads
// the reply whole, ends its side and waits for the server to end its own
// before it closes it (a server that still held the probe's connection when
// libxcb's came was seen to drop libxcb's).  Only a server that answered
// "failed" or "authenticate" counts as refusing.  Where there is an entry
// (every desktop session), or the probe cannot tell (a display name it
// cannot follow, no libXau, a server it cannot reach), libxcb is asked at
// once, as before: a stale cookie still has libxcb print the server's reason.
//
// The probe blocks until the server answers, so it runs where libxcb's
// connect does: on the thread that opens the connection.
#ifndef XDGDIRECTORY_X11_PROBE_H
#define XDGDIRECTORY_X11_PROBE_H

#include "platform/libraries.h"

namespace x11_probe {

// Whether the server of `display` refused a connection with the user's
// authorisation.
// `xau` is libXau's table, or null where it is missing; it is opened before
// the thread that probes starts, as opening it takes the copy's lock.
bool refuses(const libraries::Xcb& xcb, const libraries::Xau* xau, const char* display);

}  // namespace x11_probe

#endif
