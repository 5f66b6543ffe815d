// Whether an X server refuses the library's connection, asked before libxcb
// connects: where the server refuses a client (an Xauthority the process
// does not have, as under sudo, in a container or over ssh), libxcb writes
// the server's reason straight to stderr, which is the host's.  So the
// library first opens a connection of its own to the same server, sends the
// authorisation libxcb would send (the user's Xauthority entry for the
// display, found with libXau as libxcb finds it), reads the setup reply
// whole, ends its side and waits for the server to end its own before it
// closes it (a server that still held the probe's connection when libxcb's
// came was seen to drop libxcb's).  Only a server that answered "failed" or
// "authenticate" counts as refusing; where the probe cannot tell (a display
// name it cannot follow, an entry of XDM-AUTHORIZATION-1, which libxcb
// computes from the time, no libXau, a server it cannot reach), libxcb is
// asked as before.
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
